// The commands that serve features of the shell's other desktop edition, in the order of the
// command table. They need nothing beyond the shell's context.
#pragma once

#include <vector>

#include "shell/commands.h"
#include "shell/context.h"

namespace halvorns {

using PlatformLimitedCommand = AreaCommand<ShellContext>;
using PlatformLimitedBody = PlatformLimitedCommand::Body;

std::vector<PlatformLimitedCommand> platform_limited_commands();

}  // namespace halvorns
