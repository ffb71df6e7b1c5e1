// The life of a run: launch and first input (runs.cpp), the threads that serve it
// (run_threads.h), the line writer (run_input.cpp), the commands that talk to a running run and
// stopping every run (run_control.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "local_agent/run_table.h"
#include "platform/process.h"
#include "shell/host.h"

namespace halvorns {

struct LocalAgentContext;

// A run ready to launch: its files are staged and its process is built. Produced by
// prepare_run (local_agent/command_line.h) or put together by hand in tests.
struct PreparedRun {
    std::string session_id;
    Harness harness{};
    RunProtocol protocol{};
    std::string run_folder;          // canonical folder the run works in (log line, ACP cwd)
    platform::SpawnRequest command;  // program, arguments, working folder, environment changes
    std::string prompt_text;         // the first input, delivered by `protocol`
    std::vector<std::filesystem::path> run_files;  // removed when the run ends or launch fails
    bool read_only = false;                        // the input's `exec` was false
    std::shared_ptr<AcpSession> acp;               // ACP runs: steps and MCP servers
    ChannelPtr channel;                            // receives the run's events
};

// Launches `run` and registers it: spawn, first input, per-run states, the run table entry,
// the start log line and the three run threads. A failure answers the launch's message and
// leaves no process, no entry and none of the run's files behind.
Status launch_run(LocalAgentContext& area, PreparedRun run);
Status launch_run(RunTable& table, PreparedRun run);

// Writes `value` as one compact JSON line to the run's standard input, under its stdin lock.
// Errors: "no active run for this session", "stdin already closed",
// "failed to write to claude: {}".
Status write_run_line(RunTable& table, std::string_view session_id, const Json& value);
// The same for a run already in hand; `what` names the peer in the write error
// ("failed to write to {what}: {}").
Status write_line_to(RunEntry& run, const Json& value, std::string_view what = "claude");
// Closes the run's standard input (a no-op when already closed).
void close_run_input(RunEntry& run);

// The commands that talk to a running run.
Status send_user_message(LocalAgentContext& area, const std::string& session_id,
                         const std::string& text, const std::optional<std::string>& order);
void end_run_input(RunTable& table, const std::string& session_id);
void cancel_run(RunTable& table, const std::string& session_id);

// Takes every run out of the table and kills it (window destroyed, new document loading).
void stop_all_runs(LocalAgentContext& area);
void stop_all_runs(RunTable& table);

}  // namespace halvorns
