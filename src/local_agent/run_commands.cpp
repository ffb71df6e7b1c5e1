// Commands of a run: start, messages, end of input, cancel and permission answers.
#include "local_agent/commands.h"
#include "local_agent/context.h"
#include "local_agent/run_policy/permissions.h"
#include "local_agent/run_start.h"
#include "local_agent/runs.h"
#include "local_agent/start_input.h"

namespace halvorns {

// Each entry pairs a command name with a decoder. The decoder reads the arguments and returns a
// body that does the work once it is given the context, so bad arguments are refused before
// anything touches a run. Bodies capture by value because the decoder's locals are gone by the
// time they run.
std::vector<LocalAgentCommand> run_commands() {
    return {
        {"start_claude_run",
         [](Args& a) -> Result<LocalAgentBody> {
             // HV_TRY leaves the decoder with the error when the record does not decode, and no
             // body is made.
             auto input = HV_TRY(a.record<StartRunInput>("input", decode_start_input));
             auto channel = HV_TRY(a.channel("onEvent"));
             return LocalAgentBody([input, channel](LocalAgentContext& c) -> Result<Json> {
                 return Json(HV_TRY(start_run(c, input, channel)));
             });
         }},
        {"send_user_message",
         [](Args& a) -> Result<LocalAgentBody> {
             auto session = HV_TRY(a.text("sessionId"));
             auto text = HV_TRY(a.text("text"));
             // The order may be null, since only a message into a run started from another device
             // has to carry one.
             auto order = HV_TRY(a.text_or_null("order"));
             return LocalAgentBody([session, text, order](LocalAgentContext& c) -> Result<Json> {
                 // A refused message comes back as the command's error; success has nothing to
                 // report and answers null.
                 HV_TRY(send_user_message(c, session, text, order));
                 return Json(nullptr);
             });
         }},
        {"end_claude_input",
         [](Args& a) -> Result<LocalAgentBody> {
             auto session = HV_TRY(a.text("sessionId"));
             return LocalAgentBody([session](LocalAgentContext& c) -> Result<Json> {
                 // No outcome is examined here, so the page gets null whatever state the session
                 // is in. cancel_claude_run below behaves the same way.
                 end_run_input(c.local.runs, session);
                 return Json(nullptr);
             });
         }},
        {"cancel_claude_run",
         [](Args& a) -> Result<LocalAgentBody> {
             auto session = HV_TRY(a.text("sessionId"));
             return LocalAgentBody([session](LocalAgentContext& c) -> Result<Json> {
                 cancel_run(c.local.runs, session);
                 return Json(nullptr);
             });
         }},
        {"respond_permission",
         [](Args& a) -> Result<LocalAgentBody> {
             auto session = HV_TRY(a.text("sessionId"));
             auto decision =
                 HV_TRY(a.record<PermissionDecision>("decision", decode_permission_decision));
             return LocalAgentBody([session, decision](LocalAgentContext& c) -> Result<Json> {
                 // Unlike ending or cancelling, an answer that cannot be delivered is reported to
                 // the caller.
                 HV_TRY(respond_permission(c.local.runs, session, decision));
                 return Json(nullptr);
             });
         }},
    };
}

}  // namespace halvorns
