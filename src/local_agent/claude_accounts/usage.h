// Reading a Claude Code account's login and usage limits: the status probe, the usage probe over
// stream-json control requests, and the usage result the page receives.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace halvorns {

inline constexpr int kClaudeStatusSeconds = 10;
inline constexpr std::chrono::seconds kClaudeUsageWait{25};

// "auth status --json" for the account (nullopt: the computer's own login), bounded to
// `limit_seconds`; its standard output parsed as JSON whatever the exit code. Nothing when the
// program did not finish in time, could not start, or printed no JSON.
std::optional<Json> probe_claude_status(const std::string& program,
                                        const std::optional<std::string>& config_dir,
                                        int limit_seconds = kClaudeStatusSeconds);

// Starts a stream-json session for the account, sends the "initialize" and "get_usage" control
// requests and waits at most `wait` for the answer to "get_usage"; the process is killed
// afterwards in every case. The usage object, or the error text for the page.
Result<Json> probe_claude_usage(const std::string& program,
                                const std::optional<std::string>& config_dir,
                                std::chrono::milliseconds wait = kClaudeUsageWait);

// The usage result from the status (if any) and the usage object (if the probe gave one):
// {"loggedIn", "email", "plan", "limits", "fiveHour", "weekly"}.
Json build_usage_result(const std::optional<Json>& status, const std::optional<Json>& usage);

}  // namespace halvorns
