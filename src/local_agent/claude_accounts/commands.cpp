// Claude Code account commands.
#include "shell/commands.h"

namespace halvorns {
namespace {
Result<Body> unavailable(std::string_view name) {
    return Body([name](CallContext&) -> Result<Json> { return not_available(name); });
}
}  // namespace

std::vector<CommandSpec> account_commands() {
    return {
        {"claude_accounts", [](Args&) { return unavailable("claude_accounts"); }},
        {"claude_account_add",
         [](Args& a) -> Result<Body> {
             HV_TRY(name, a.text("name"));
             HV_TRY(channel, a.channel("onEvent"));
             return unavailable("claude_account_add");
         }},
        {"claude_account_add_cancel", [](Args&) { return unavailable("claude_account_add_cancel"); }},
        {"claude_account_login_code",
         [](Args& a) -> Result<Body> {
             HV_TRY(code, a.text("code"));
             return unavailable("claude_account_login_code");
         }},
        {"claude_account_remove",
         [](Args& a) -> Result<Body> {
             HV_TRY(id, a.text("id"));
             return unavailable("claude_account_remove");
         }},
        {"claude_account_usage",
         [](Args& a) -> Result<Body> {
             HV_TRY(id, a.text("id"));
             return unavailable("claude_account_usage");
         }},
    };
}

}  // namespace halvorns
