/*
 * Takes the page's answer to an agent's permission ask, works out what the agent may be told and
 * writes that to the run. decode_permission_decision shapes the JSON, then respond_permission
 * chooses by run: one that has `asks` goes through answer_read_only, an ACP run gets the response
 * as given, and any other gets it with its permission updates filtered. On a read-only run an
 * allowance is checked against the ask the run recorded, not against what the page sent.
 * read_only_allows makes that check from a fixed list of tools, with path and pattern tests for
 * those that read files.
 */
#include "local_agent/run_policy/permissions.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/brace_patterns.h"
#include "common/paths.h"
#include "common/text.h"
#include "local_agent/acp.h"
#include "local_agent/catalog.h"
#include "local_agent/claude_stream.h"
#include "local_agent/runs.h"
#include "platform/files.h"
#include "platform/log.h"
#include "shell/args.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxDenyMessageChars = 2000;
constexpr std::size_t kMaxToolNameChars = 80;
constexpr std::string_view kHalvornsToolPrefix = "mcp__halvorns__";

// Gives null for a missing key and for a value that is not an object, so callers can probe
// untrusted JSON without testing its type. The pointer looks into `object` and lasts only as long
// as that member does.
const Json* find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_request_id_size(const std::string& id) {
    return !id.empty() && id.size() <= ReadOnlyAsks::kMaxRequestIdBytes;
}

// The check of one reading of a pattern. A backslash is a separator for Windows engines and an
// escape for the others, so a piece is checked both ways: ".\." is ".." once unescaped.
bool is_safe_relative_reading(std::string_view pattern) {
    if (pattern.empty()) return false;
    const char first = pattern.front();
    if (first == '/' || first == '\\' || first == '~') return false;
    // The second character follows the first one whole, however many bytes it takes.
    const std::string_view first_char = cut_chars(pattern, 1);
    // Refuses a drive prefix such as "C:x", which is not relative to the run folder even though it
    // has no leading slash.
    if (pattern.size() > first_char.size() && pattern[first_char.size()] == ':') return false;
    for (std::string_view separators : {std::string_view("/\\"), std::string_view("/")}) {
        std::size_t start = 0;
        // With `<=` a pattern ending in a separator still yields its last, empty piece; after the
        // final piece `start` is size + 1 and the loop ends. Whole pieces are compared: "a/.." is
        // refused at its second piece, while "a..b" passes.
        while (start <= pattern.size()) {
            std::size_t end = pattern.find_first_of(separators, start);
            if (end == std::string_view::npos) end = pattern.size();
            std::string piece(pattern.substr(start, end - start));
            std::erase(piece, '\\');
            if (piece == "..") return false;
            start = end + 1;
        }
    }
    return true;
}

Json deny_reply(std::string_view message, bool interrupt) {
    Json reply = Json::object();
    reply["behavior"] = "deny";
    reply["message"] = std::string(message);
    reply["interrupt"] = interrupt;
    return reply;
}

Json allow_reply(Json input) {
    Json reply = Json::object();
    reply["behavior"] = "allow";
    reply["updatedInput"] = std::move(input);
    return reply;
}

// The answer on a read-only run: the reply to write and, for a refusal, its reason.
struct ReadOnlyAnswer {
    Json reply;
    // Set when this program refuses, not when the person declines. respond_permission reports a
    // refusal as an error, but a declined ask as success, since that answer was carried out.
    std::optional<std::string> refusal;
};

ReadOnlyAnswer refuse(std::string reason) {
    // The reply must be built before the last line moves `reason` away. `interrupt` stays false so
    // that the agent can carry on and answer without the tool.
    Json reply = deny_reply("This computer's Halvorns app refused it: " + reason +
                                ". Do not retry it - answer without it.",
                            false);
    return {std::move(reply), std::move(reason)};
}

ReadOnlyAnswer answer_read_only(const RunEntry& run, const PermissionDecision& decision) {
    // The ask is taken before the answer is looked at, so this step also happens for a malformed
    // answer or a denial.
    std::optional<ReadOnlyAsk> ask = run.asks->take(decision.request_id);

    const Json* behavior = find_member(decision.response, "behavior");
    const bool allow = behavior && *behavior == "allow";
    const bool deny = behavior && *behavior == "deny";
    if (!allow && !deny) return refuse("an answer either allows or denies");

    if (deny) {
        const Json* message = find_member(decision.response, "message");
        const Json* interrupt = find_member(decision.response, "interrupt");
        // Stands in when the message is missing or is not a string. The view may point into
        // `decision`, which outlives its use here.
        std::string_view text = "Declined.";
        if (message && message->is_string()) text = message->get_ref<const std::string&>();
        return {deny_reply(cut_chars(text, kMaxDenyMessageChars),
                           interrupt && interrupt->is_boolean() && interrupt->get<bool>()),
                std::nullopt};
    }

    // A denial needs no open ask, but an allowance does: both the check and the reply use the
    // input stored with it.
    if (!ask) return refuse("this run has no such ask open");
    if (!read_only_allows(ask->tool_name, ask->input, run.run_folder)) {
        return refuse("a read-only run may not use " +
                      std::string(cut_chars(ask->tool_name, kMaxToolNameChars)) + " there");
    }
    // Whatever input or permission updates the page sent are dropped: the agent may only do
    // what it asked for and what was checked.
    return {allow_reply(std::move(ask->input)), std::nullopt};
}

// The decoder of one member of the decision; the first bad member ends decoding.
Status decode_member(std::string_view key, const Json& v, PermissionDecision& out, bool& seen_id,
                     bool& seen_response) {
    // Other keys are passed over without an error. Any JSON value, null included, counts as a
    // response at this stage; its shape is judged later.
    if (key == "requestId") {
        out.request_id = HV_TRY(decode_text(v));
        seen_id = true;
    } else if (key == "response") {
        out.response = v;
        seen_response = true;
    }
    return ok_status();
}

// The path a tool input names, made absolute and resolved: the longest existing prefix through
// its links, then the components that do not exist yet. nullopt when it cannot be resolved.
std::optional<fs::path> resolve_for_check(const fs::path& path) {
    // Walks up by parent folders rather than re-joining components: the components of a
    // "\\?\C:\..." path joined one by one do not make that path again.
    fs::path existing = path;
    // Filled from the deepest name upwards and joined again in reverse. If /r exists but /r/a does
    // not, "/r/a/b.txt" leaves "b.txt", "a" here and comes back as the resolved /r plus "a", then
    // "b.txt".
    std::vector<fs::path> missing;
    for (;;) {
        std::error_code ec;
        // The link itself is examined, not its target. A link whose target is gone therefore
        // counts as existing and goes to canonical_path, instead of being added back as a plain
        // name.
        const fs::file_status status = fs::symlink_status(existing, ec);
        if (!ec && status.type() != fs::file_type::not_found) break;
        fs::path parent = existing.parent_path();
        // The walk has run out of parents: a relative path is used up, or the root is its own
        // parent.
        if (parent.empty() || parent == existing) return std::nullopt;
        missing.push_back(existing.filename());
        existing = std::move(parent);
    }
    auto canonical = platform::canonical_path(existing);
    if (!canonical) return std::nullopt;
    fs::path resolved = std::move(canonical).value();
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
        if (!part->empty()) resolved /= *part;
    }
    return resolved;
}

// Compares whole components, so /run-old does not count as inside /run, while /run itself does.
// Nothing is resolved here, so both paths must already be canonical for the answer to mean
// anything.
bool begins_with_folder(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
        ++p;
    }
    return true;
}

}  // namespace

Result<PermissionDecision> decode_permission_decision(const Json& value) {
    PermissionDecision out;
    // The array form is [requestId, response], by position. The id is decoded before the length is
    // judged, so [5] is reported for its bad id and ["x"] for its length of 1.
    if (value.is_array()) {
        constexpr std::string_view kExpected = "struct PermissionDecision with 2 elements";
        auto too_short = [&] {
            return error("invalid length " + std::to_string(value.size()) + ", expected " +
                         std::string(kExpected));
        };
        if (value.empty()) return too_short();
        std::string id = HV_TRY(decode_text(value[0]));
        if (value.size() < 2) return too_short();
        if (value.size() > 2) {
            return error("invalid length " + std::to_string(value.size()) +
                         ", expected fewer elements in array");
        }
        out.request_id = std::move(id);
        out.response = value[1];
        return out;
    }
    if (!value.is_object()) return error(invalid_type(value, "struct PermissionDecision"));
    bool seen_id = false, seen_response = false;
    for (const auto& [key, v] : value.items()) {
        HV_TRY(decode_member(key, v, out, seen_id, seen_response));
    }
    // With both members missing, requestId is the one reported.
    if (!seen_id) return error(missing_field("requestId"));
    if (!seen_response) return error(missing_field("response"));
    return out;
}

// Edits the answer in place and leaves everything outside `updatedPermissions` alone. An update
// survives only if it is meant for the session or the local settings and does not switch the mode
// to bypassPermissions.
void filter_permission_updates(Json& answer) {
    if (!answer.is_object()) return;
    auto it = answer.find("updatedPermissions");
    if (it == answer.end()) return;
    if (!it->is_array()) {
        answer.erase("updatedPermissions");
        return;
    }
    Json kept = Json::array();
    for (Json& update : *it) {
        const Json* destination = find_member(update, "destination");
        // An update that is not an object has no destination either, so it is dropped here too.
        if (!destination || (*destination != "session" && *destination != "localSettings")) {
            continue;
        }
        const Json* type = find_member(update, "type");
        const Json* mode = find_member(update, "mode");
        if (type && *type == "setMode" && mode && *mode == "bypassPermissions") continue;
        kept.push_back(std::move(update));
    }
    // When nothing survives, the member is removed rather than sent as an empty list.
    if (kept.empty()) {
        answer.erase("updatedPermissions");
    } else {
        *it = std::move(kept);
    }
}

bool is_path_inside_run_folder(const Json& input, std::string_view field, bool required,
                               const fs::path& run_folder) {
    const Json* value = find_member(input, field);
    // An absent optional field passes, because the tool then names no path of its own. A field
    // that is present but null is not absent and fails the string test.
    if (!value) return !required;
    if (!value->is_string()) return false;
    const std::string& text = value->get_ref<const std::string&>();
    // A leading "~" can mean the home folder to a tool but would be an ordinary name below the run
    // folder here, and a NUL can end a path early for system calls. Either way the path checked
    // might not be the one opened.
    if (text.empty() || text.front() == '~' || text.find('\0') != std::string::npos) return false;

    fs::path path(text);
    if (!is_absolute_path(path)) path = run_folder / path;
    // Any ".." is refused, even in "/r/a/../b", because with links in the path the text alone does
    // not tell where it leads.
    for (const fs::path& part : path) {
        if (part == "..") return false;
    }
    // Merely looking at a network or device path may reach another machine, with the user's
    // credentials, or open a device: such a path is refused by its text before anything looks
    // at it, unless it lies in the run folder (which is one only when the user's own folders are
    // on the network).
    if (is_network_or_device_path(path) && !path_within(path, run_folder)) return false;
    std::optional<fs::path> resolved = resolve_for_check(path);
    // The comparison uses the resolved path, so a link inside the run folder that leads out of it
    // is refused.
    return resolved && begins_with_folder(*resolved, run_folder);
}

bool is_safe_relative_pattern(std::string_view pattern) {
    auto readings = brace_readings(pattern);
    if (!readings) return false;
    // The pattern is checked as written and in each of its brace readings. "{a,..}/b" passes as
    // written, with the pieces "{a,..}" and "b", but its reading "../b" does not.
    return is_safe_relative_reading(pattern) &&
           std::all_of(readings->begin(), readings->end(),
                       [](const std::string& r) { return is_safe_relative_reading(r); });
}

// A list of what is permitted: a tool not named here gets false, so a new tool stays refused on
// read-only runs until it is added.
bool read_only_allows(std::string_view tool_name, const Json& input, const fs::path& run_folder) {
    auto inside = [&](std::string_view field, bool required) {
        return is_path_inside_run_folder(input, field, required, run_folder);
    };
    auto safe_pattern = [&](std::string_view field, bool required) {
        const Json* value = find_member(input, field);
        if (!value) return !required;
        return value->is_string() && is_safe_relative_pattern(value->get_ref<const std::string&>());
    };
    if (tool_name == "Read") return inside("file_path", true);
    if (tool_name == "LS") return inside("path", true);
    if (tool_name == "NotebookRead") return inside("notebook_path", true);
    if (tool_name == "Glob") return inside("path", false) && safe_pattern("pattern", true);
    // Grep's own "pattern" is text to search for, not a path, so only the optional "glob" is
    // checked.
    if (tool_name == "Grep") return inside("path", false) && safe_pattern("glob", false);
    if (tool_name == "TodoWrite" || tool_name == "WebSearch") return true;
    // The strict comparison refuses the bare prefix with no tool name after it.
    return tool_name.size() > kHalvornsToolPrefix.size() &&
           starts_with(tool_name, kHalvornsToolPrefix);
}

Status respond_permission(RunTable& table, const std::string& session_id,
                          const PermissionDecision& decision) {
    if (!is_request_id_size(decision.request_id)) return error("bad request id");
    RunHandle run = table->find(session_id);
    if (!run) return error("no active run for this session");

    // `asks` is what marks a run as read-only here, and it is tested before the protocol, so the
    // stricter path applies to such a run whatever it speaks.
    if (run->asks) {
        ReadOnlyAnswer answer = answer_read_only(*run, decision);
        Status sent =
            write_run_line(table, session_id,
                           claude_control_response(decision.request_id, std::move(answer.reply)));
        // A refusal is also written to the agent, so that its ask gets an answer, and is then
        // returned to the caller as an error. If the write itself fails, that failure is reported
        // instead.
        if (!sent) return sent;
        if (!answer.refusal) return ok_status();
        platform::shell_log("local-agent: refused an answer on read-only run " + session_id + ": " +
                            *answer.refusal);
        return error(*answer.refusal);
    }

    if (run->protocol == RunProtocol::acp) {
        return write_run_line(table, session_id,
                              acp_result_response(decision.request_id, decision.response));
    }
    // The filter edits in place and `decision` is const, so it works on a copy.
    Json answer = decision.response;
    filter_permission_updates(answer);
    return write_run_line(table, session_id,
                          claude_control_response(decision.request_id, std::move(answer)));
}

}  // namespace halvorns
