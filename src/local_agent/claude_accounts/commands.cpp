// Claude Code account commands: list, add (refused here), cancel, login code, remove, usage.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "common/text.h"
#include "local_agent/claude_accounts/accounts.h"
#include "local_agent/claude_accounts/state.h"
#include "local_agent/claude_accounts/usage.h"
#include "local_agent/commands.h"
#include "local_agent/context.h"
#include "platform/bounded_run.h"
#include "platform/log.h"

namespace halvorns {
namespace {

constexpr int kLogoutSeconds = 30;
constexpr std::size_t kMaxLoginCodeBytes = 512;

Json account_entry(const std::string& id, const std::string& name, bool is_default) {
    Json entry = Json::object();
    entry["id"] = id;
    entry["name"] = name;
    entry["default"] = is_default;
    return entry;
}

Result<Json> list_accounts(LocalAgentContext& area) {
    Json list = Json::array();
    list.push_back(account_entry(kDefaultClaudeAccount, "Main", true));
    for (const ClaudeAccount& account : visible_claude_accounts(area))
        list.push_back(account_entry(account.id, account.name, false));
    return list;
}

// The allowed set has no whitespace or line break, so an accepted code stays one line when
// pass_login_code appends the newline. For example, "ab-12#x" passes, while "ab 12" and an empty
// text do not.
bool looks_like_login_code(std::string_view code) {
    if (code.empty() || code.size() > kMaxLoginCodeBytes) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '#' || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

Result<Json> pass_login_code(LocalAgentContext& area, const std::string& raw_code) {
    const std::string_view code = trim_unicode(raw_code);
    if (!looks_like_login_code(code)) return error("That does not look like a login code.");
    std::shared_ptr<platform::Child> login;
    {
        ClaudeAccountsState& state = area.local.accounts;
        std::lock_guard lock(state.login_lock);
        // The pointer is copied under the lock and used after its release, so a slow write does
        // not hold up cancel_login, and the child object outlives a cancel that empties the slot
        // meanwhile.
        login = state.login;
    }
    if (!login) return error("No login is waiting for a code.");
    HV_TRY_CONTEXT("Could not pass the code on",
                   login->stdin_pipe().write_all(std::string(code) + "\n"));
    return Json(nullptr);
}

Result<Json> cancel_login(LocalAgentContext& area) {
    std::shared_ptr<platform::Child> login;
    {
        ClaudeAccountsState& state = area.local.accounts;
        std::lock_guard lock(state.login_lock);
        // Taking the login out under the lock keeps two cancels from both killing the same child;
        // the later one finds the slot empty and still succeeds. The kill and the wait run without
        // the lock.
        login = std::move(state.login);
        state.login.reset();
    }
    if (login) {
        login->kill_tree();
        login->wait();
    }
    return Json(nullptr);
}

Result<Json> remove_account(LocalAgentContext& area, const std::string& id) {
    if (id == kDefaultClaudeAccount)
        return error("This computer's own Claude login stays. Log out of it in Claude Code.");
    std::optional<ClaudeAccount> account;
    // Searches the visible accounts rather than the raw store, so a stored entry whose folder is
    // gone is refused below.
    for (ClaudeAccount& visible : visible_claude_accounts(area)) {
        if (visible.id == id) {
            account = std::move(visible);
            break;
        }
    }
    if (!account) return error("That Claude account is not on this computer.");

    MessageBox box;
    box.title = "Remove " + account->name + "?";
    box.body = "Halvorns logs Claude Code out of " + account->name +
               " on this computer and stops offering it in Code. Your Claude plan and "
               "everything at Claude stay as they are.";
    box.icon = MessageBox::Icon::warning;
    box.buttons = {"Log out and remove", "Cancel"};
    // Anything but the exact confirming label, an absent answer included, returns false and leaves
    // the login and the store alone.
    if (area.shell.host.message_box(box) != std::optional<std::string>("Log out and remove"))
        return Json(false);

    // Looked up before anything changes: if Claude Code cannot be found, the command ends here and
    // the account stays in the store.
    auto program = HV_TRY(claude_program_for_accounts(area.local.accounts));
    auto logout = platform::run_bounded(
        claude_account_command(program, account->dir, {"auth", "logout"}, kLogoutSeconds));
    // A failed logout is logged but does not stop the removal; otherwise an account that cannot
    // log out would stay in the list.
    if (!logout || logout->exit_code != 0)
        platform::shell_log("claude-accounts: logout of " + id + " did not succeed");

    {
        // The lock covers only the store update, not the message box or the logout of up to 30
        // seconds, so another removal is held up just briefly.
        std::lock_guard lock(area.local.accounts.store_lock);
        auto store = claude_account_store_path(area);
        if (!store) return error("Could not find the app's data folder.");
        HV_TRY_CONTEXT("Could not forget the account", forget_stored_claude_account(*store, id));
    }
    platform::shell_log("claude-accounts: removed " + id);
    return Json(true);
}

Result<Json> read_usage(LocalAgentContext& area, const std::string& id) {
    auto config_dir = HV_TRY(resolve_claude_account(area, id));
    auto fail = [&](const std::string& text) -> Result<Json> {
        platform::shell_log("claude-accounts: usage of " + id + " failed: " + text);
        return error(text);
    };
    auto program = claude_program_for_accounts(area.local.accounts);
    if (!program) return fail(program.error());

    std::optional<Json> status;
    Result<Json> usage = error("Claude Code could not read the usage.");
    {
        // The probes run side by side, so the wait is about the longer of the two, not their sum.
        // Each thread writes its own variable and both join at the closing brace, so the code
        // below reads them without a lock.
        std::jthread status_probe([&] {
            try {
                status = probe_claude_status(*program, config_dir);
            } catch (const std::exception&) {
                // An exception leaving a thread function would end the whole process, so here it
                // becomes a missing status, and in the usage probe an error.
                status.reset();
            }
        });
        std::jthread usage_probe([&] {
            try {
                usage = probe_claude_usage(*program, config_dir);
            } catch (const std::exception&) {
                usage = error("Claude Code could not read the usage.");
            }
        });
    }

    const Json* logged_in = nullptr;
    if (status && status->is_object()) {
        auto it = status->find("loggedIn");
        if (it != status->end()) logged_in = &*it;
    }
    // A clear false in "loggedIn" outranks the usage probe's outcome: a logged-out account gets a
    // normal result, not an error. Without a boolean there, the usage outcome decides.
    if (logged_in && logged_in->is_boolean() && !logged_in->get<bool>())
        return build_usage_result(status, std::nullopt);
    if (!usage) return fail(usage.error());
    return build_usage_result(status, *usage);
}

template <class F>
Result<LocalAgentBody> body(F f) {
    return LocalAgentBody(
        [f = std::move(f)](LocalAgentContext& area) -> Result<Json> { return f(area); });
}

}  // namespace

// Each entry works in two steps: the outer lambda reads whatever arguments it needs and can fail
// there, then the returned body does the work with the context. Bodies capture code and id by
// value because those locals are gone once the outer lambda returns.
std::vector<LocalAgentCommand> account_commands() {
    return {
        {"claude_accounts", [](Args&) { return body(list_accounts); }},
        {"claude_account_add",
         [](Args& a) -> Result<LocalAgentBody> {
             auto name = HV_TRY(a.text("name"));
             auto channel = HV_TRY(a.channel("onEvent"));
             return body([](LocalAgentContext&) -> Result<Json> {
                 return error("Several Claude accounts work on a Mac for now.");
             });
         }},
        {"claude_account_add_cancel", [](Args&) { return body(cancel_login); }},
        {"claude_account_login_code",
         [](Args& a) -> Result<LocalAgentBody> {
             auto code = HV_TRY(a.text("code"));
             return body([code](LocalAgentContext& area) { return pass_login_code(area, code); });
         }},
        {"claude_account_remove",
         [](Args& a) -> Result<LocalAgentBody> {
             auto id = HV_TRY(a.text("id"));
             return body([id](LocalAgentContext& area) { return remove_account(area, id); });
         }},
        {"claude_account_usage",
         [](Args& a) -> Result<LocalAgentBody> {
             auto id = HV_TRY(a.text("id"));
             return body([id](LocalAgentContext& area) { return read_usage(area, id); });
         }},
    };
}

}  // namespace halvorns
