// Commands of a run: start, messages, end of input, cancel and permission answers.
#include "local_agent/run_policy/permissions.h"
#include "local_agent/run_start.h"
#include "local_agent/runs.h"
#include "local_agent/start_input.h"
#include "shell/app.h"
#include "shell/commands.h"

namespace halvorns {

// Each entry pairs a command name with a decoder that runs first and hands back the body to run
// later. The body captures the decoded values by copy and never the arguments object, so it
// doesn't depend on `a` still being there when it runs.
std::vector<CommandSpec> run_commands() {
    return {
        {"start_claude_run",
         [](Args& a) -> Result<Body> {
             HV_TRY(input, a.record<StartRunInput>("input", decode_start_input));
             HV_TRY(channel, a.channel("onEvent"));
             return Body([input, channel](CallContext& c) -> Result<Json> {
                 Result<std::string> started = start_run(c.app, input, channel);
                 // The start's own error is passed on unchanged; on success the answer is the
                 // string start_run gave.
                 if (!started) return std::move(started).take_error();
                 return Json(std::move(started).value());
             });
         }},
        {"send_user_message",
         [](Args& a) -> Result<Body> {
             HV_TRY(session, a.text("sessionId"));
             HV_TRY(text, a.text("text"));
             // The order may be null here because only a run sent from another device needs one;
             // send_user_message decides that.
             HV_TRY(order, a.text_or_null("order"));
             return Body([session, text, order](CallContext& c) -> Result<Json> {
                 Status sent = send_user_message(c.app, session, text, order);
                 if (!sent) return std::move(sent).take_error();
                 return Json(nullptr);
             });
         }},
        {"end_claude_input",
         [](Args& a) -> Result<Body> {
             HV_TRY(session, a.text("sessionId"));
             return Body([session](CallContext& c) -> Result<Json> {
                 // end_run_input reports nothing, so the answer is null for an unknown session
                 // too.
                 end_run_input(c.app.local.runs, session);
                 return Json(nullptr);
             });
         }},
        {"cancel_claude_run",
         [](Args& a) -> Result<Body> {
             HV_TRY(session, a.text("sessionId"));
             return Body([session](CallContext& c) -> Result<Json> {
                 // The answer comes back before the run has ended: cancel_run leaves the waiting
                 // and killing to a thread of its own.
                 cancel_run(c.app.local.runs, session);
                 return Json(nullptr);
             });
         }},
        {"respond_permission",
         [](Args& a) -> Result<Body> {
             HV_TRY(session, a.text("sessionId"));
             HV_TRY(decision, a.record<PermissionDecision>("decision", decode_permission_decision));
             return Body([session, decision](CallContext& c) -> Result<Json> {
                 Status sent = respond_permission(c.app.local.runs, session, decision);
                 // Unlike ending or cancelling, a failed permission answer reaches the caller as
                 // an error.
                 if (!sent) return std::move(sent).take_error();
                 return Json(nullptr);
             });
         }},
    };
}

}  // namespace halvorns
