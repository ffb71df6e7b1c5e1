// The process-wide remote-access state: settings, used orders and the remote-run set.
#pragma once

namespace halvorns {

struct RemoteAccessState {};

}  // namespace halvorns
