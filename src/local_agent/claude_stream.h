// What the shell reads from Claude Code's stream-json output itself, and the permission answer
// frame it writes back. (The user message and the interrupt are built in run_messages.h.)
//
// Read-only Claude Code runs keep a table of the permission asks their agent has open, so that
// an answer from the page can be checked against what the agent actually asked for.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace halvorns {

// One open permission ask: the tool and its input exactly as the agent sent them.
struct ReadOnlyAsk {
    std::string tool_name;
    Json input;
};

// The open asks of one read-only run, by request id. Its lock is held only to record, remove or
// take one entry.
struct ReadOnlyAsks {
    static constexpr std::size_t kMaxOpen = 64;
    static constexpr std::size_t kMaxRequestIdBytes = 128;

    // Takes the ask recorded under `request_id` out of the table, if there is one.
    std::optional<ReadOnlyAsk> take(const std::string& request_id);
    std::size_t open_count() const;

    mutable std::mutex mutex;
    std::map<std::string, ReadOnlyAsk, std::less<>> open;
};

// True when the line may be a control message: it holds a double quote directly followed by
// "control_". Lines without it are never parsed.
bool may_be_control_line(std::string_view line);

// The ask recording of a read-only run, for one output line: a "can_use_tool" control request
// is recorded (up to 64 open asks), a "control_cancel_request" removes its ask. Anything else,
// malformed lines included, changes nothing.
void record_ask_line(ReadOnlyAsks& asks, std::string_view line);

// {"type":"control_response","response":{"subtype":"success","request_id":R,"response":A}}
Json claude_control_response(std::string_view request_id, Json answer);

}  // namespace halvorns
