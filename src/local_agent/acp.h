// The client side of an ACP run, as the run's output reader plays it: the handshake (initialize,
// session/new, the configuration steps, the first prompt), refusal of the agent's requests that
// this client does not serve, and the JSON-RPC messages other commands write to the agent.
//
// Request ids: 1 initialize, 2 session/new, 1,000,000 + i configuration step i, 3 the first
// prompt, then 4, 5, 6 ... from the session's prompt counter for later prompts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "local_agent/acp_session.h"

namespace halvorns {

inline constexpr std::int64_t kAcpInitializeId = 1;
inline constexpr std::int64_t kAcpSessionNewId = 2;
inline constexpr std::int64_t kAcpFirstPromptId = 3;
inline constexpr std::int64_t kAcpFirstStepId = 1000000;

// The agent's standard input as the handshake uses it. `write` sends one JSON line under the
// run's stdin lock and answers the line writer's error; `close` ends the agent's input.
struct AcpInput {
    std::function<Status(const Json&)> write;
    std::function<void()> close;
};

// The output reader's half of an ACP run. Starts after the launch has written "initialize".
class AcpClient {
  public:
    AcpClient(std::shared_ptr<AcpSession> session, std::string prompt_text, std::string run_folder,
              AcpInput input);

    // Handles one output line, before it is forwarded: refuses unsupported agent requests and
    // moves the handshake on. Lines that are not JSON objects are left alone.
    void on_line(std::string_view line);

  private:
    void on_handshake_response(std::int64_t id, const Json& message, std::string_view line);
    void send_next_after(std::int64_t answered);
    void send(const Json& message);

    std::shared_ptr<AcpSession> session_;
    std::string prompt_text_;
    std::string run_folder_;
    AcpInput input_;
    // The handshake id whose result moves things on; 0 once the prompt is out or the handshake
    // has stopped.
    std::int64_t awaited_ = kAcpInitializeId;
};

// True when the line may be an agent request or a handshake response: both need an "id" member,
// so a line with neither the text "id" in quotes nor a \u escape (which could spell it) cannot
// be one, and is not parsed.
bool may_concern_acp_client(std::string_view line);

// {"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":..,"mcpServers":..}}
Json acp_session_new(std::string_view cwd, const Json& mcp_servers);
// Step `index` (from 0) with id 1,000,000 + index and "sessionId" added as the last param.
Json acp_step_request(std::size_t index, const AcpStep& step, std::string_view agent_session_id);
// The refusal of an agent request: {"jsonrpc":"2.0","id":id,"error":{"code":-32601,...}}.
Json acp_refusal(const Json& id, std::string_view method);
// A JSON-RPC response with `result`, answering the request whose id the page gave as text.
Json acp_result_response(std::string_view request_id, Json result);
// The id of a request as the page gave it: a number when the text is an optional "+" and
// decimal digits whose value fits an unsigned 64-bit integer, else the text itself.
Json acp_request_id_value(std::string_view request_id);

}  // namespace halvorns
