// The protocol work a run's output reader does beside forwarding: the ACP handshake and
// refusals, the ask recording of read-only Claude Code runs and picture tracking. The launch
// builds the per-run states here and the output reader hands every full line over.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "local_agent/run_table.h"

namespace halvorns {

struct PreparedRun;

class OutputWork {
  public:
    virtual ~OutputWork() = default;
    // Called with every full, non-empty output line (valid UTF-8, line feeds removed) before it
    // is forwarded. Events to send right after the line's own "line" event (pictures) are
    // appended to `after`.
    virtual void on_line(std::string_view line, std::vector<Json>& after) = 0;
};

// The per-run states a run's protocol needs (the ACP session, the read-only ask
// table), set on the entry before it is registered.
void attach_protocol_states(RunEntry& run, const PreparedRun& prepared);

// The work of the run's output reader; nullptr when its lines need none.
std::unique_ptr<OutputWork> make_output_work(const RunHandle& run, const PreparedRun& prepared);

}  // namespace halvorns
