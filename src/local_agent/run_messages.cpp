/*
 * Builds the JSON values that go to a harness's standard input; nothing is sent here. Claude
 * messages have their own shape, while the ACP ones are JSON-RPC 2.0 and share rpc_head, to which
 * each adds its params.
 */
#include "local_agent/run_messages.h"

#include <optional>
#include <string>

namespace halvorns {

Json claude_user_message(std::string_view text) {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = std::string(text);
    Json message = Json::object();
    message["role"] = "user";
    message["content"] = Json::array({block});
    Json out = Json::object();
    out["type"] = "user";
    out["message"] = std::move(message);
    return out;
}

Json claude_interrupt(std::string_view session_id) {
    Json out = Json::object();
    out["type"] = "control_request";
    // Session "s1" gives "cancel-s1", so repeated cancels of one session carry the same id.
    out["request_id"] = "cancel-" + std::string(session_id);
    out["request"] = Json{{"subtype", "interrupt"}};
    return out;
}

namespace {

Json rpc_head(std::optional<std::int64_t> id, std::string_view method) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    // A message without an id is a JSON-RPC notification, which gets no reply; acp_cancel relies
    // on this.
    if (id) out["id"] = *id;
    out["method"] = std::string(method);
    return out;
}

}  // namespace

Json acp_initialize() {
    // The id is fixed at 1, whereas prompts take theirs from the run's counter.
    Json out = rpc_head(1, "initialize");
    Json fs = Json::object();
    // Both false: the agent is told that this client won't read or write files for it.
    fs["readTextFile"] = false;
    fs["writeTextFile"] = false;
    Json params = Json::object();
    params["protocolVersion"] = 1;
    params["clientCapabilities"] = Json{{"fs", fs}};
    out["params"] = std::move(params);
    return out;
}

Json acp_prompt(std::int64_t id, std::string_view agent_session_id, std::string_view text) {
    Json out = rpc_head(id, "session/prompt");
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = std::string(text);
    Json params = Json::object();
    params["sessionId"] = std::string(agent_session_id);
    params["prompt"] = Json::array({block});
    out["params"] = std::move(params);
    return out;
}

Json acp_cancel(std::string_view agent_session_id) {
    Json out = rpc_head(std::nullopt, "session/cancel");
    out["params"] = Json{{"sessionId", std::string(agent_session_id)}};
    return out;
}

}  // namespace halvorns
