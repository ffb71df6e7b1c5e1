#include "local_agent/run_protocol.h"

#include "local_agent/runs.h"

namespace halvorns {

void attach_protocol_states(RunEntry& run, const PreparedRun& prepared) {
    run.acp = prepared.acp;
}

std::unique_ptr<OutputWork> make_output_work(const RunHandle&, const PreparedRun&) {
    return nullptr;
}

}  // namespace halvorns
