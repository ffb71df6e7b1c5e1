/*
 * Keeps the table of permission asks a read-only run has open, fed from the agent's output lines,
 * and wraps answers in the frame the agent expects. record_ask_line adds an ask or removes a
 * cancelled one, and take hands an ask out and removes it, so a recorded ask can be taken once.
 * The functions here lock the table's mutex for each access, since recording and answering may
 * happen on different threads.
 */
#include "local_agent/claude_stream.h"

#include "local_agent/agent_line.h"

namespace halvorns {

// Finding and erasing happen under one lock, so two answers to the same id cannot both succeed.
// The ask is moved out first because erasing destroys the entry.
std::optional<ReadOnlyAsk> ReadOnlyAsks::take(const std::string& request_id) {
    std::lock_guard lock(mutex);
    auto it = open.find(request_id);
    if (it == open.end()) return std::nullopt;
    ReadOnlyAsk ask = std::move(it->second);
    open.erase(it);
    return ask;
}

std::size_t ReadOnlyAsks::open_count() const {
    std::lock_guard lock(mutex);
    return open.size();
}

// A cheap text search that spares ordinary lines a JSON parse. It may also match quoted text
// inside a message; the type checks in record_ask_line sort that out.
bool may_be_control_line(std::string_view line) {
    return contains_text(line, "\"control_");
}

void record_ask_line(ReadOnlyAsks& asks, std::string_view line) {
    if (!may_be_control_line(line)) return;
    std::optional<Json> message = parse_agent_object(line);
    if (!message) return;

    auto id_it = message->find("request_id");
    if (id_it == message->end() || !id_it->is_string()) return;
    const std::string& request_id = id_it->get_ref<const std::string&>();
    // An id of 128 bytes is accepted and one of 129 ignored. Together with kMaxOpen this bounds
    // the number of entries and the size of their keys.
    if (request_id.empty() || request_id.size() > ReadOnlyAsks::kMaxRequestIdBytes) return;

    auto type_it = message->find("type");
    if (type_it == message->end() || !type_it->is_string()) return;
    const std::string& type = type_it->get_ref<const std::string&>();

    // A cancel needs nothing but the id, and erasing an unknown id changes nothing.
    if (type == "control_cancel_request") {
        std::lock_guard lock(asks.mutex);
        asks.open.erase(request_id);
        return;
    }
    if (type != "control_request") return;

    auto request_it = message->find("request");
    if (request_it == message->end() || !request_it->is_object()) return;
    Json& request = *request_it;
    auto subtype = request.find("subtype");
    if (subtype == request.end() || *subtype != "can_use_tool") return;
    auto tool = request.find("tool_name");
    if (tool == request.end() || !tool->is_string()) return;

    ReadOnlyAsk ask;
    ask.tool_name = tool->get<std::string>();
    auto input = request.find("input");
    // A missing input is stored as an empty object rather than null; one that is present is stored
    // as sent, whatever its JSON type.
    ask.input = input == request.end() ? Json::object() : std::move(*input);

    std::lock_guard lock(asks.mutex);
    // The table is full at 64: a further ask is dropped, even one that repeats an open id. Below
    // that, a repeated id replaces the earlier ask.
    if (asks.open.size() >= ReadOnlyAsks::kMaxOpen) return;
    asks.open.insert_or_assign(request_id, std::move(ask));
}

// The fixed "success" says only that the request was answered; whether the tool may run is up to
// the content of answer.
Json claude_control_response(std::string_view request_id, Json answer) {
    Json inner = Json::object();
    inner["subtype"] = "success";
    inner["request_id"] = std::string(request_id);
    inner["response"] = std::move(answer);
    Json out = Json::object();
    out["type"] = "control_response";
    out["response"] = std::move(inner);
    return out;
}

}  // namespace halvorns
