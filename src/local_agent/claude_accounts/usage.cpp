/*
 * Asks Claude Code for an account's login status and usage limits and folds both into one result.
 * The status comes from a short bounded run whose output is parsed whole. The usage needs a live
 * session: two control requests go to standard input while one thread scans standard output for
 * the matching answer and another empties standard error. The answer crosses threads under a mutex
 * and condition variable, and the child is killed before the threads are joined. In the final
 * result, missing or oddly typed fields become null or a fallback value rather than errors.
 */
#include "local_agent/claude_accounts/usage.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "local_agent/claude_accounts/accounts.h"
#include "platform/bounded_run.h"
#include "platform/process.h"

namespace halvorns {
namespace {

constexpr const char* kNoAnswer = "Claude Code did not say how much is used.";
constexpr const char* kCouldNotRead = "Claude Code could not read the usage.";

Json control_request(const char* request_id, Json request) {
    Json line = Json::object();
    line["type"] = "control_request";
    line["request_id"] = request_id;
    line["request"] = std::move(request);
    return line;
}

// The "response" object of a control response line for `request_id`, else nothing.
std::optional<Json> control_response_for(std::string_view line, std::string_view request_id) {
    auto json = parse_json(line);
    if (!json || !json->is_object()) return std::nullopt;
    auto type = json->find("type");
    if (type == json->end() || *type != "control_response") return std::nullopt;
    auto response = json->find("response");
    if (response == json->end() || !response->is_object()) return std::nullopt;
    auto id = response->find("request_id");
    // The type check comes first because an id that is not text cannot be read as a string. With
    // "usage" asked for, the answer to the "init" request is dropped here.
    if (id == response->end() || !id->is_string() || id->get<std::string>() != request_id)
        return std::nullopt;
    return *response;
}

// The first answer to the usage request, handed from the reader thread to the waiting one.
struct UsageAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Json> response;
    // Set once reading ends, so a child that exits without answering wakes the waiting thread at
    // once instead of costing it the full wait.
    bool output_closed = false;
};

// Reads standard output line by line until it closes. Lines must be UTF-8, as in every Claude
// Code stream; anything else ends the reading. Output after the answer is drained and dropped so
// the child never blocks on a full pipe before it is killed.
void read_usage_answer(platform::Fd& out, UsageAnswer& answer) {
    std::string pending;
    char buffer[8192];
    bool readable = true;
    for (;;) {
        const long n = out.read(buffer, sizeof buffer);
        if (n <= 0) break;
        if (!readable) continue;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::string_view line(pending.data() + start, end - start);
            if (!is_valid_utf8(line)) {
                readable = false;
                break;
            }
            if (auto response = control_response_for(line, "usage")) {
                std::lock_guard lock(answer.mutex);
                if (!answer.response) {
                    answer.response = std::move(response);
                    answer.changed.notify_all();
                }
            }
        }
        if (readable) {
            // Keeps only the unfinished tail for the next read: after "abc\nde" start is 4, so
            // "de" stays and the following bytes are added to it.
            pending.erase(0, start);
        } else {
            pending.clear();
        }
    }
    std::lock_guard lock(answer.mutex);
    answer.output_closed = true;
    answer.changed.notify_all();
}

void drain_and_drop(platform::Fd& fd) {
    char buffer[8192];
    while (fd.read(buffer, sizeof buffer) > 0) {
    }
}

const Json* member(const std::optional<Json>& object, const char* key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

// Null passes through, so lookups can be chained: a missing "rate_limits" makes the "five_hour"
// lookup null too, and limit_window then gives null.
const Json* member(const Json* object, const char* key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

Json non_empty_text_or_null(const Json* value) {
    if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) return *value;
    return nullptr;
}

// Without a numeric utilization the whole window is null; a missing reset time only makes resetsAt
// null. Values are clamped, so 104.5 becomes 100 and -3 becomes 0.
Json limit_window(const Json* window) {
    const Json* utilization = member(window, "utilization");
    if (!utilization || !utilization->is_number()) return nullptr;
    Json result = Json::object();
    result["percent"] = std::clamp(utilization->get<double>(), 0.0, 100.0);
    const Json* resets_at = member(window, "resets_at");
    result["resetsAt"] = resets_at && resets_at->is_string() ? *resets_at : Json(nullptr);
    return result;
}

}  // namespace

std::optional<Json> probe_claude_status(const std::string& program,
                                        const std::optional<std::string>& config_dir,
                                        int limit_seconds) {
    auto output = platform::run_bounded(
        claude_account_command(program, config_dir, {"auth", "status", "--json"}, limit_seconds));
    if (!output) return std::nullopt;
    return parse_json(utf8_lossy(output->out));
}

Result<Json> probe_claude_usage(const std::string& program,
                                const std::optional<std::string>& config_dir,
                                std::chrono::milliseconds wait) {
    // Built for its program, arguments, folder and environment. The limit of 0 is not copied to
    // the spawn request; the time limit here is `wait`.
    const platform::BoundedRequest command = claude_account_command(
        program, config_dir,
        {"-p", "--verbose", "--input-format", "stream-json", "--output-format", "stream-json",
         "--strict-mcp-config", "--no-session-persistence", "--settings",
         R"({"disableAllHooks":true})"},
        0);
    platform::SpawnRequest spawn;
    spawn.program = command.program;
    spawn.arguments = command.arguments;
    spawn.working_folder = command.working_folder;
    spawn.environment = command.environment;
    spawn.pipe_stdin = true;
    platform::Child child = HV_TRY_CONTEXT("could not start Claude Code", platform::spawn(spawn));

    UsageAnswer answer;
    // Both readers start before the requests are written, so the child cannot stall on a full
    // output pipe meanwhile. They use locals of this function and must be joined before it
    // returns.
    std::thread reader([&] { read_usage_answer(child.stdout_pipe(), answer); });
    std::thread discard([&] { drain_and_drop(child.stderr_pipe()); });

    Json skip = Json::object();
    skip["subtype"] = "get_usage";
    skip["skip_behaviors"] = true;
    platform::Fd& in = child.stdin_pipe();
    // The usage request follows without waiting for the answer to initialize. Its id must match
    // the one read_usage_answer looks for. A failed write skips the wait and ends as no answer.
    const bool written =
        in.write_all(dump_json(control_request("init", {{"subtype", "initialize"}})) + "\n").ok() &&
        in.write_all(dump_json(control_request("usage", std::move(skip))) + "\n").ok();

    std::optional<Json> response;
    if (written) {
        std::unique_lock lock(answer.mutex);
        // The condition also catches an answer that arrived before the wait began. The response is
        // copied while the lock is held, since the reader may still be running.
        answer.changed.wait_for(lock, wait,
                                [&] { return answer.response || answer.output_closed; });
        response = answer.response;
    }
    // The kill must come before the joins: the readers stop only when their pipes end, so joining
    // first could block for as long as the child lives.
    child.kill_tree();
    child.wait();
    reader.join();
    discard.join();

    if (!response) return error(kNoAnswer);
    const Json* subtype = member(response, "subtype");
    if (!subtype || *subtype != "success") {
        const Json* message = member(response, "error");
        if (message && message->is_string()) return error(message->get<std::string>());
        return error(kCouldNotRead);
    }
    // A success without a body gives JSON null, not an error; build_usage_result still counts that
    // as usage being present.
    const Json* usage = member(response, "response");
    return usage ? *usage : Json(nullptr);
}

Json build_usage_result(const std::optional<Json>& status, const std::optional<Json>& usage) {
    Json result = Json::object();
    const Json* logged_in = member(status, "loggedIn");
    // A boolean in the status decides; otherwise having a usage value counts as logged in. With
    // neither, the result is false.
    result["loggedIn"] =
        logged_in && logged_in->is_boolean() ? logged_in->get<bool>() : usage.has_value();
    result["email"] = non_empty_text_or_null(member(status, "email"));
    Json plan = non_empty_text_or_null(member(usage, "subscription_type"));
    if (plan.is_null()) plan = non_empty_text_or_null(member(status, "subscriptionType"));
    result["plan"] = std::move(plan);
    // Only a true boolean sets limits. The flag does not gate the two windows below, which depend
    // on their own numbers.
    const Json* available = member(usage, "rate_limits_available");
    result["limits"] = available && available->is_boolean() && available->get<bool>();
    const Json* limits = member(usage, "rate_limits");
    result["fiveHour"] = limit_window(member(limits, "five_hour"));
    result["weekly"] = limit_window(member(limits, "seven_day"));
    return result;
}

}  // namespace halvorns
