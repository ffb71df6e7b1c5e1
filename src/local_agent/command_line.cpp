#include "local_agent/command_line.h"

namespace halvorns {

Result<PreparedRun> prepare_run(const RunRequest&, ChannelPtr) {
    return error("failed to stage the run's settings: not available yet");
}

}  // namespace halvorns
