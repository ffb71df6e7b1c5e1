// The launch of a run: its process under a guard, the first input, the per-run states, the
// table entry and the threads that serve it.
#include "local_agent/runs.h"

#include "local_agent/acp_session.h"
#include "local_agent/catalog.h"
#include "local_agent/context.h"
#include "local_agent/run_files.h"
#include "local_agent/run_messages.h"
#include "local_agent/run_protocol.h"
#include "local_agent/run_threads.h"
#include "platform/log.h"

namespace halvorns {

Status launch_run(LocalAgentContext& area, PreparedRun run) {
    return launch_run(area.local.runs, std::move(run));
}

Status launch_run(RunTable& table, PreparedRun run) {
    const std::string harness(harness_id(run.harness));
    auto fail = [&](Error e) -> Status {
        remove_run_files(run.run_files);
        return e;
    };

    // The process, under a guard that ends its whole tree with it.
    run.command.pipe_stdin = true;
    run.command.tree = platform::Tree::guarded;
    auto spawned = platform::spawn(run.command);
    if (!spawned)
        return fail(with_context("failed to spawn " + harness, std::move(spawned).error_value()));
    platform::Child process = std::move(spawned).value();
    auto end_process = [&] {
        process.kill_tree();
        process.wait();
    };

    // The three pipe ends.
    platform::Fd in = std::move(process.stdin_pipe());
    platform::Fd out = std::move(process.stdout_pipe());
    platform::Fd err = std::move(process.stderr_pipe());
    for (auto [fd, message] :
         {std::pair{&in, "no stdin handle"}, std::pair{&out, "no stdout handle"},
          std::pair{&err, "no stderr handle"}}) {
        if (!fd->valid()) {
            end_process();
            return fail(error(message));
        }
    }

    // The first input.
    auto write_failed = [&](std::string_view context, Status written) {
        end_process();
        return fail(with_context(context, std::move(written).error_value()));
    };
    switch (run.protocol) {
        case RunProtocol::claude_stream: {
            std::string line = dump_json(claude_user_message(run.prompt_text)) + "\n";
            if (Status written = in.write_all(line); !written)
                return write_failed("failed to write prompt", std::move(written));
            break;
        }
        case RunProtocol::stdin_prompt:
            break;  // written beside the readers, below
        case RunProtocol::prompt_file:
            in.close();
            break;
        case RunProtocol::acp: {
            std::string line = dump_json(acp_initialize()) + "\n";
            if (Status written = in.write_all(line); !written)
                return write_failed("failed to open the ACP session", std::move(written));
            break;
        }
    }

    // The per-run states.
    auto entry = std::make_shared<RunEntry>(run.session_id, run.harness, run.protocol,
                                            run.run_folder, std::move(process));
    platform::Fd prompt_pipe;
    if (run.protocol == RunProtocol::stdin_prompt) {
        prompt_pipe = std::move(in);  // the run's stdin counts as closed from the start
    } else {
        entry->stdin_pipe = std::move(in);
    }
    attach_protocol_states(*entry, run);
    std::unique_ptr<OutputWork> work = make_output_work(entry, run);

    // Register, unless another start of this session got there first.
    if (!table->insert(entry)) {
        work.reset();
        close_run_input(*entry);
        kill_and_wait(*entry);
        return fail(error("a run for this session is already active"));
    }

    // The start log line, then the threads that serve the run from here on.
    platform::shell_log("local-agent: spawned run " + run.session_id + " on " + harness + " in " +
                        run.run_folder);
    RunService service;
    service.run = entry;
    service.out = std::move(out);
    service.err = std::move(err);
    service.prompt_pipe = std::move(prompt_pipe);
    service.prompt_text = std::move(run.prompt_text);
    service.run_files = std::move(run.run_files);
    service.channel = run.channel;
    service.work = std::move(work);
    start_run_threads(table, std::move(service));
    return ok_status();
}

}  // namespace halvorns
