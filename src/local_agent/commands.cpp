/*
 * Calls the four group functions in turn and joins their lists, so the array's order sets the
 * table's order.
 */
#include "local_agent/commands.h"

namespace halvorns {

std::vector<LocalAgentCommand> local_agent_commands() {
    std::vector<LocalAgentCommand> all;
    for (auto group : {run_commands, detection_commands, account_commands, workspace_commands}) {
        for (const LocalAgentCommand& command : group()) all.push_back(command);
    }
    return all;
}

}  // namespace halvorns
