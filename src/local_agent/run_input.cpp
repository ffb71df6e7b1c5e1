// The line writer: one whole JSON line at a time into a run's standard input.
#include "common/json.h"
#include "local_agent/runs.h"

namespace halvorns {

// Takes the same lock as write_line_to, so the pipe can't be closed in the middle of a line.
void close_run_input(RunEntry& run) {
    std::lock_guard lock(run.stdin_lock);
    run.stdin_pipe.close();
}

Status write_line_to(RunEntry& run, const Json& value, std::string_view what) {
    std::string line = dump_json(value);
    line.push_back('\n');
    std::lock_guard lock(run.stdin_lock);
    if (!run.stdin_pipe.valid()) return error("stdin already closed");
    HV_TRY_CONTEXT("failed to write to " + std::string(what), run.stdin_pipe.write_all(line));
    return ok_status();
}

Status write_run_line(RunTable& table, std::string_view session_id, const Json& value) {
    RunHandle run = table->find(session_id);
    if (!run) return error("no active run for this session");
    return write_line_to(*run, value);
}

}  // namespace halvorns
