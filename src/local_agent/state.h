// The process-wide local-agent state: the run table, the folder grants, the validated-folder
// registry, the Claude account state, the start-up sweep of leftover run files and what the
// detections remember of each harness's program. Each member's
// type lives with the area that owns it.
#pragma once

#include "local_agent/claude_accounts/state.h"
#include "local_agent/detection.h"
#include "local_agent/leftover_sweep.h"
#include "local_agent/run_policy/grants.h"
#include "local_agent/run_table.h"
#include "local_agent/workspace/registry.h"

namespace halvorns {

struct LocalAgentState {
    RunTable runs;
    FolderGrants grants;
    FolderRegistry folders;
    ClaudeAccountsState accounts;
    LeftoverSweep leftover_sweep;
    DetectionMemory detection;
};

}  // namespace halvorns
