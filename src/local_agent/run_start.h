// Starting a run: the checks in their fixed order, the run policy, the harness lookup and
// probes, then the launch.
#pragma once

#include <string>

#include "common/result.h"
#include "local_agent/start_input.h"
#include "shell/host.h"

namespace halvorns {

struct LocalAgentContext;

// Limits of the run description.
inline constexpr std::size_t kPromptMaxBytes = 524'288;
inline constexpr std::size_t kSystemAppendMaxBytes = 262'144;
inline constexpr std::size_t kSettingsMaxBytes = 8'192;

// Starts one run and answers its session id. A failed start leaves nothing behind: no run
// table entry, no process, no run file.
Result<std::string> start_run(LocalAgentContext& area, const StartRunInput& input,
                              ChannelPtr events);

}  // namespace halvorns
