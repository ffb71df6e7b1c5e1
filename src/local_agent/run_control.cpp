// The commands that talk to a running run, and stopping every run.
#include <cstdint>

#include "common/text.h"
#include "local_agent/acp_session.h"
#include "local_agent/context.h"
#include "local_agent/run_messages.h"
#include "local_agent/runs.h"
#include "platform/log.h"

namespace halvorns {

// Nothing is written until the text, then the order of a remotely sent run, then the ACP start-up
// have passed their checks. A session without a run falls through to the last line, where
// write_run_line answers with its error.
Status send_user_message(LocalAgentContext& area, const std::string& session_id,
                         const std::string& text, const std::optional<std::string>& order) {
    if (trim_unicode(text).empty()) return error("empty message");
    // The limit counts bytes, not characters: 21845 three-byte characters (65535 bytes) pass, one
    // more is refused.
    if (text.size() > 65536) return error("message too large");
    // A run sent from another device takes only messages that carry their own order.
    if (area.remote_runs.is_remote_run(session_id)) {
        if (!order) return error("a message into a run sent from another device needs its order");
        if (Status checked = area.remote_runs.check_message_order(session_id, text, order);
            !checked) {
            return checked;
        }
    }
    RunTable& table = area.local.runs;
    RunHandle run = table->find(session_id);
    if (run && run->protocol == RunProtocol::acp) {
        // An ACP prompt is addressed by the agent's own session id, not by `session_id`, so
        // without one the message is refused rather than queued.
        std::optional<std::string> agent = run->acp ? run->acp->agent_session_id() : std::nullopt;
        if (!agent) return error("the run has not finished starting");
        const std::int64_t id = run->acp->prompt_counter.fetch_add(1);
        return write_run_line(table, session_id, acp_prompt(id, *agent, text));
    }
    return write_run_line(table, session_id, claude_user_message(text));
}

void end_run_input(RunTable& table, const std::string& session_id) {
    RunHandle run = table->find(session_id);
    if (!run) return;
    close_run_input(*run);
    // The waiting happens on another thread so the caller returns at once. The lambda copies the
    // handle and the timings and does not touch the table. The kill comes only after both waits
    // pass without an end.
    table.threads.start([run, t = table.timings] {
        if (wait_for_end(*run, t.end_input_grace) || has_exited(*run)) return;
        if (wait_for_end(*run, t.end_input_recheck) || has_exited(*run)) return;
        kill_and_wait(*run);
    });
}

void cancel_run(RunTable& table, const std::string& session_id) {
    RunHandle run = table->find(session_id);
    if (!run) return;
    if (run->protocol == RunProtocol::acp) {
        if (run->acp) {
            if (auto agent = run->acp->agent_session_id()) {
                (void)write_line_to(*run, acp_cancel(*agent));
            }
        }
    } else {
        (void)write_line_to(*run, claude_interrupt(session_id));
    }
    table.threads.start([run, t = table.timings] {
        // The first round gives the interrupt time to work, then kills; the second waits again and
        // repeats the kill if the run still has not ended. An ACP run without an agent session id
        // gets no cancel message and relies on this alone.
        for (int round = 0; round < 2; ++round) {
            if (wait_for_end(*run, t.cancel_grace) || has_exited(*run)) return;
            close_run_input(*run);
            kill_and_wait(*run);
        }
    });
}

void stop_all_runs(LocalAgentContext& area) {
    stop_all_runs(area.local.runs);
}

void stop_all_runs(RunTable& table) {
    for (const RunHandle& run : table->take_all()) {
        platform::shell_log("local-agent: killing run " + run->session_id + " on shutdown");
        close_run_input(*run);
        kill_and_wait(*run);
    }
}

}  // namespace halvorns
