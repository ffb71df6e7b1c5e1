// The process-wide local-agent state: the run table, the folder grants and the validated-folder
// registry. Each member's type lives with the area that owns it.
#pragma once

#include "local_agent/run_policy/grants.h"
#include "local_agent/run_table.h"
#include "local_agent/workspace/registry.h"

namespace halvorns {

struct LocalAgentState {
    RunTable runs;
    FolderGrants grants;
    FolderRegistry folders;
};

}  // namespace halvorns
