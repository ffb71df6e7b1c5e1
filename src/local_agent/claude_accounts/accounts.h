// Claude Code accounts kept on this computer: the account store, which accounts are usable, the
// account a run uses, and how Claude Code is started for one account.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/bounded_run.h"

namespace halvorns {

struct LocalAgentContext;
struct ClaudeAccountsState;

// One entry of the account store ("claude-accounts.json" in the app data folder).
struct ClaudeAccount {
    std::string id;
    std::string name;
    std::string dir;  // the folder holding this account's Claude Code configuration
};

// The id of the computer's own Claude Code login; it is never in the store.
inline constexpr const char* kDefaultClaudeAccount = "default";

// Full path of the account store, nullopt when the app data folder is unknown.
std::optional<std::filesystem::path> claude_account_store_path(const LocalAgentContext& area);

// The stored accounts whose folder exists and lies directly in `home`/.claude-accounts, in store
// order. No home, no store path, or a missing or unreadable store: none.
std::vector<ClaudeAccount> visible_claude_accounts(
    const std::optional<std::filesystem::path>& store_path,
    const std::optional<std::filesystem::path>& home);

// The same for this process: the app's store and the HOME folder.
std::vector<ClaudeAccount> visible_claude_accounts(const LocalAgentContext& area);

// The account a run uses. Absent or "default": nullopt (the computer's own login). Otherwise the
// "dir" of the visible account with that id, or the error
// "That Claude account is no longer on this computer. Pick another account.".
Result<std::optional<std::string>> resolve_claude_account(
    const LocalAgentContext& area, const std::optional<std::string>& account_id);

// What a Claude Code run with an account gets last in its environment: CLAUDE_CONFIG_DIR set to
// the account's folder and CLAUDE_CODE_OAUTH_TOKEN removed.
platform::EnvChanges claude_account_run_env(const std::string& config_dir);

// The environment changes of Claude Code's account commands: the API and nested-session
// variables removed and, for an account other than the computer's own login (`config_dir`
// given), the run changes above.
platform::EnvChanges claude_account_command_env(const std::optional<std::string>& config_dir);

// The Claude Code program the account commands drive: the remembered path while that file still
// exists, else a fresh lookup (which is remembered). Fails with
// "Claude Code is not installed on this computer.".
Result<std::string> claude_program_for_accounts(ClaudeAccountsState& state);

// Drops every stored entry whose "id" is `id` and writes the store back (pretty JSON through a
// "claude-accounts.json.tmp" sibling), creating the app data folder when needed. A missing or
// unreadable store counts as empty. The error is the system's text.
Status forget_stored_claude_account(const std::filesystem::path& store_path, const std::string& id);

// A bounded run of Claude Code for an account: the program above, `arguments`, the system
// temporary folder as working folder and the account command environment.
platform::BoundedRequest claude_account_command(const std::string& program,
                                                const std::optional<std::string>& config_dir,
                                                std::vector<std::string> arguments,
                                                int limit_seconds);

}  // namespace halvorns
