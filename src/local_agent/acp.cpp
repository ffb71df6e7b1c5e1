/*
 * Moves an agent's handshake on from the lines it prints, and builds the JSON-RPC messages the
 * client writes to it. A line passes a cheap text filter, then a depth-limited parse, and is then
 * told apart: a request is refused or left to the page, while a response with a handshake id may
 * release the next request. awaited_ ties the steps together: it names the one request in flight,
 * and 0 means no further result has an effect.
 */
#include "local_agent/acp.h"

#include "common/decimal.h"
#include "common/text.h"
#include "local_agent/agent_line.h"
#include "local_agent/run_messages.h"
#include "platform/log.h"

namespace halvorns {
namespace {

// Caps how much of a failed answer goes into the log, since an agent's line can be of any length.
constexpr std::size_t kLoggedLineBytes = 400;

Json rpc_request(std::int64_t id, std::string_view method, Json params) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    out["method"] = std::string(method);
    out["params"] = std::move(params);
    return out;
}

// The id of a response as the handshake counts it: a non-negative integer, else nullopt.
std::optional<std::uint64_t> response_id(const Json& id) {
    // Unsigned values are taken first because an id above the signed 64-bit range fits only there.
    // A fraction such as 2.0 or a text such as "2" passes neither test and gives nullopt.
    if (id.is_number_unsigned()) return id.get<std::uint64_t>();
    if (id.is_number_integer() && id.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(id.get<std::int64_t>());
    }
    return std::nullopt;
}

}  // namespace

bool may_concern_acp_client(std::string_view line) {
    return contains_text(line, "\"id\"") || contains_text(line, "\\u");
}

Json acp_session_new(std::string_view cwd, const Json& mcp_servers) {
    Json params = Json::object();
    params["cwd"] = std::string(cwd);
    params["mcpServers"] = mcp_servers;
    return rpc_request(kAcpSessionNewId, "session/new", std::move(params));
}

Json acp_step_request(std::size_t index, const AcpStep& step, std::string_view agent_session_id) {
    Json params = step.params.is_object() ? step.params : Json::object();
    // Assigning to a key that is already there would keep its old place in an object that
    // preserves order, so the step's own sessionId is dropped before the agent's is added.
    params.erase("sessionId");
    params["sessionId"] = std::string(agent_session_id);
    // Step 0 gets id 1000000 and step 2 gets 1000002, which on_line turns back into a step
    // position by subtraction.
    return rpc_request(kAcpFirstStepId + static_cast<std::int64_t>(index), step.method,
                       std::move(params));
}

Json acp_refusal(const Json& id, std::string_view method) {
    Json error = Json::object();
    error["code"] = -32601;
    error["message"] = std::string(method) + " is not supported by this client";
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    // The id goes back exactly as it came, number or text, because the agent matches the answer to
    // its request by it.
    out["id"] = id;
    out["error"] = std::move(error);
    return out;
}

Json acp_request_id_value(std::string_view request_id) {
    // "7" and "+7" both become the number 7, while "abc" and 18446744073709551616, one past the
    // unsigned range, stay text.
    if (auto value = parse_decimal<std::uint64_t>(request_id, /*plus=*/true)) return *value;
    return std::string(request_id);
}

Json acp_result_response(std::string_view request_id, Json result) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = acp_request_id_value(request_id);
    out["result"] = std::move(result);
    return out;
}

// ---- the client --------------------------------------------------------------------------------

AcpClient::AcpClient(std::shared_ptr<AcpSession> session, std::string prompt_text,
                     std::string run_folder, AcpInput input)
    : session_(std::move(session)),
      prompt_text_(std::move(prompt_text)),
      run_folder_(std::move(run_folder)),
      input_(std::move(input)) {}

void AcpClient::on_line(std::string_view line) {
    if (!may_concern_acp_client(line)) return;
    std::optional<Json> message = parse_agent_object(line);
    if (!message) return;
    auto id = message->find("id");
    // A message without an id is a notification in JSON-RPC and expects no answer.
    if (id == message->end()) return;

    // A request from the agent. Permission requests are the page's to answer; every other
    // method is refused so that the agent does not wait for an answer that never comes.
    auto method = message->find("method");
    // This test must come before the id is read as a handshake id: the agent numbers its own
    // requests and may also use 1 or 2, and only the method tells such a request from a response.
    if (method != message->end() && method->is_string()) {
        const std::string& name = method->get_ref<const std::string&>();
        if (name == "session/request_permission") return;
        Status sent = input_.write(acp_refusal(*id, name));
        if (!sent)
            platform::shell_log("local-agent: acp could not refuse " + name + ": " + sent.error());
        return;
    }

    std::optional<std::uint64_t> number = response_id(*id);
    if (!number) return;
    const std::size_t steps = session_ ? session_->steps.size() : 0;
    // With two steps the accepted ids are 1, 2, 1000000 and 1000001; the first prompt's id 3 is
    // not among them, so its answer ends here. The lower bound is tested first to keep the
    // unsigned subtraction from wrapping.
    const bool handshake_id = *number == kAcpInitializeId || *number == kAcpSessionNewId ||
                              (*number >= static_cast<std::uint64_t>(kAcpFirstStepId) &&
                               *number - static_cast<std::uint64_t>(kAcpFirstStepId) < steps);
    if (!handshake_id) return;
    on_handshake_response(static_cast<std::int64_t>(*number), *message, line);
}

void AcpClient::on_handshake_response(std::int64_t id, const Json& message, std::string_view line) {
    if (message.contains("error")) {
        platform::shell_log("local-agent: acp handshake step " + std::to_string(id) +
                            " failed: " + std::string(cut_bytes(line, kLoggedLineBytes)));
        // No handshake id is 0, so every later result fails the comparison with awaited_ and sends
        // nothing.
        awaited_ = 0;
        return;
    }
    if (!message.contains("result")) return;
    // Only the answer to the request in flight moves the handshake on, so a repeated answer
    // cannot make the shell send a request (or the prompt) twice.
    if (id != awaited_) return;

    if (id == kAcpSessionNewId) {
        const Json& result = message["result"];
        const Json* sid = nullptr;
        if (result.is_object()) {
            auto it = result.find("sessionId");
            if (it != result.end() && it->is_string()) sid = &*it;
        }
        if (!sid) {
            platform::shell_log("local-agent: acp session/new answered without a sessionId");
            awaited_ = 0;
            // The steps and the prompt all carry the session id, so without one there is nothing
            // left to send and the agent's input is ended.
            input_.close();
            return;
        }
        // Must be stored before send_next_after, which reads it back for the step or prompt it
        // sends.
        session_->set_agent_session_id(sid->get<std::string>());
    }
    send_next_after(id);
}

void AcpClient::send_next_after(std::int64_t answered) {
    if (answered == kAcpInitializeId) {
        // Set before the send, here and for the steps, because send puts awaited_ back to 0 when
        // the write fails; the other order would overwrite that stop.
        awaited_ = kAcpSessionNewId;
        send(acp_session_new(run_folder_, session_->mcp_servers));
        return;
    }
    // After session/new the next step is 0, and after id 1000000 it is 1. With two steps, id
    // 1000001 gives 2, which is past the end, so the prompt goes out; with no steps the prompt
    // directly follows session/new.
    const std::size_t next_step =
        answered == kAcpSessionNewId ? 0 : static_cast<std::size_t>(answered - kAcpFirstStepId) + 1;
    const std::string agent_session = session_->agent_session_id().value_or("");
    if (next_step < session_->steps.size()) {
        awaited_ = kAcpFirstStepId + static_cast<std::int64_t>(next_step);
        send(acp_step_request(next_step, session_->steps[next_step], agent_session));
        return;
    }
    awaited_ = 0;
    send(acp_prompt(kAcpFirstPromptId, agent_session, prompt_text_));
}

void AcpClient::send(const Json& message) {
    Status sent = input_.write(message);
    if (!sent) {
        platform::shell_log("local-agent: acp handshake write failed: " + sent.error());
        // A request that was not written gets no answer, so the handshake stops instead of waiting
        // for one.
        awaited_ = 0;
    }
}

}  // namespace halvorns
