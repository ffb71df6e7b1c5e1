// What the local-agent area works on: the shell's context, the area's own state and what its runs
// may ask of remote access. The program holds one for the process and binds the area's commands
// to it.
#pragma once

#include "local_agent/remote_runs.h"
#include "local_agent/state.h"
#include "shell/commands.h"
#include "shell/context.h"

namespace halvorns {

struct LocalAgentContext {
    ShellContext& shell;
    LocalAgentState& local;
    RemoteRuns& remote_runs;
};

using LocalAgentCommand = AreaCommand<LocalAgentContext>;
using LocalAgentBody = LocalAgentCommand::Body;

}  // namespace halvorns
