// The messages the shell writes to a running harness: Claude Code's stream-json user message and
// interrupt, and ACP's initialize, prompt and cancel.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/json.h"

namespace halvorns {

// {"type":"user","message":{"role":"user","content":[{"type":"text","text":T}]}}
Json claude_user_message(std::string_view text);
// {"type":"control_request","request_id":"cancel-" + sid,"request":{"subtype":"interrupt"}}
Json claude_interrupt(std::string_view session_id);

// The "initialize" request (id 1).
Json acp_initialize();
// A "session/prompt" request with one text block.
Json acp_prompt(std::int64_t id, std::string_view agent_session_id, std::string_view text);
// The "session/cancel" notification.
Json acp_cancel(std::string_view agent_session_id);

}  // namespace halvorns
