// The process-wide local-agent state: the run table, the folder grants, the validated-folder
// registry and the Claude account state. Each member's type lives with the area that owns it.
#pragma once

#include "local_agent/claude_accounts/state.h"
#include "local_agent/run_policy/grants.h"
#include "local_agent/run_table.h"
#include "local_agent/workspace/registry.h"

namespace halvorns {

struct LocalAgentState {
    RunTable runs;
    FolderGrants grants;
    FolderRegistry folders;
    ClaudeAccountsState accounts;
};

}  // namespace halvorns
