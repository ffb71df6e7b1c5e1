// What the remote-access area works on: the shell's context and the area's own state. The
// program holds one for the process and binds the area's commands to it.
#pragma once

#include "remote_access/state.h"
#include "shell/commands.h"
#include "shell/context.h"

namespace halvorns {

struct RemoteAccessContext {
    ShellContext& shell;
    RemoteAccessState& remote;
};

using RemoteAccessCommand = AreaCommand<RemoteAccessContext>;
using RemoteAccessBody = RemoteAccessCommand::Body;

}  // namespace halvorns
