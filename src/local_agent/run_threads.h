// The threads that serve a running run: a reader of its standard output (each line to the
// channel and to the run's protocol work), a reader of its standard error, the writer of a
// StdinPrompt run's prompt, and the exit watcher. The watcher reports the end once the readers
// have passed on what the pipes still held, then joins them and the writer; the run table owns
// the watcher (RunThreads) and joins it in turn, at the latest when the table ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "local_agent/run_table.h"
#include "platform/process.h"
#include "shell/host.h"

namespace halvorns {

class OutputWork;

// What the threads of one run are given at its launch.
struct RunService {
    RunHandle run;
    platform::Fd out, err;
    platform::Fd prompt_pipe;  // StdinPrompt runs: the input the prompt is written to, then closed
    std::string prompt_text;
    std::vector<std::filesystem::path> run_files;  // removed when the run ends
    ChannelPtr channel;
    std::unique_ptr<OutputWork> work;  // the run's protocol work on each output line, if any
};

void start_run_threads(RunTable& table, RunService service);

}  // namespace halvorns
