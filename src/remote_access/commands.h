// The remote-access area's commands, in the order of the command table.
#pragma once

#include <vector>

#include "remote_access/context.h"

namespace halvorns {

std::vector<RemoteAccessCommand> remote_access_commands();

}  // namespace halvorns
