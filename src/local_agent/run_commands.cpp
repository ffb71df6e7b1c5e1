// Commands of a run: start, messages, end of input, cancel and permission answers.
#include "local_agent/commands.h"
#include "local_agent/context.h"
#include "local_agent/run_policy/permissions.h"
#include "local_agent/run_start.h"
#include "local_agent/runs.h"
#include "local_agent/start_input.h"

namespace halvorns {

std::vector<LocalAgentCommand> run_commands() {
    return {
        {"start_claude_run",
         [](Args& a) -> Result<LocalAgentBody> {
             HV_TRY(input, a.record<StartRunInput>("input", decode_start_input));
             HV_TRY(channel, a.channel("onEvent"));
             return LocalAgentBody([input, channel](LocalAgentContext& c) -> Result<Json> {
                 Result<std::string> started = start_run(c, input, channel);
                 if (!started) return std::move(started).take_error();
                 return Json(std::move(started).value());
             });
         }},
        {"send_user_message",
         [](Args& a) -> Result<LocalAgentBody> {
             HV_TRY(session, a.text("sessionId"));
             HV_TRY(text, a.text("text"));
             HV_TRY(order, a.text_or_null("order"));
             return LocalAgentBody([session, text, order](LocalAgentContext& c) -> Result<Json> {
                 Status sent = send_user_message(c, session, text, order);
                 if (!sent) return std::move(sent).take_error();
                 return Json(nullptr);
             });
         }},
        {"end_claude_input",
         [](Args& a) -> Result<LocalAgentBody> {
             HV_TRY(session, a.text("sessionId"));
             return LocalAgentBody([session](LocalAgentContext& c) -> Result<Json> {
                 end_run_input(c.local.runs, session);
                 return Json(nullptr);
             });
         }},
        {"cancel_claude_run",
         [](Args& a) -> Result<LocalAgentBody> {
             HV_TRY(session, a.text("sessionId"));
             return LocalAgentBody([session](LocalAgentContext& c) -> Result<Json> {
                 cancel_run(c.local.runs, session);
                 return Json(nullptr);
             });
         }},
        {"respond_permission",
         [](Args& a) -> Result<LocalAgentBody> {
             HV_TRY(session, a.text("sessionId"));
             HV_TRY(decision, a.record<PermissionDecision>("decision", decode_permission_decision));
             return LocalAgentBody([session, decision](LocalAgentContext& c) -> Result<Json> {
                 Status sent = respond_permission(c.local.runs, session, decision);
                 if (!sent) return std::move(sent).take_error();
                 return Json(nullptr);
             });
         }},
    };
}

}  // namespace halvorns
