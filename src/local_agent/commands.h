// The local-agent area's commands, in the order of the command table.
#pragma once

#include <vector>

#include "local_agent/context.h"

namespace halvorns {

std::vector<LocalAgentCommand> local_agent_commands();

// The groups the list is made of, each defined beside its bodies.
std::vector<LocalAgentCommand> run_commands();        // start, messages, permission
std::vector<LocalAgentCommand> detection_commands();  // detect_*
std::vector<LocalAgentCommand> account_commands();    // claude_accounts
std::vector<LocalAgentCommand> workspace_commands();  // workspace

}  // namespace halvorns
