/*
 * Reads the stored list of Claude accounts, narrows it to those whose folders exist in the
 * expected place, and prepares the environment and requests for running Claude Code under one of
 * them. An account id is resolved to its config folder, and that folder then becomes environment
 * changes for a run or a command; no folder stands for the default login. The store is read afresh
 * on each lookup, while the path of the Claude program is kept in shared state under a lock.
 */
#include "local_agent/claude_accounts/accounts.h"

#include <system_error>

#include "common/json.h"
#include "local_agent/catalog.h"
#include "local_agent/claude_accounts/state.h"
#include "local_agent/context.h"
#include "local_agent/detection.h"
#include "platform/dirs.h"
#include "platform/files.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoLongerHere =
    "That Claude account is no longer on this computer. Pick another account.";

// Reads as much as it can: text that is not a JSON object with an "accounts" array gives no
// accounts, and an entry lacking a text id, name or dir is skipped without losing the others.
std::vector<ClaudeAccount> parse_store(const std::string& text) {
    std::vector<ClaudeAccount> accounts;
    auto json = parse_json(text);
    if (!json || !json->is_object()) return accounts;
    auto list = json->find("accounts");
    if (list == json->end() || !list->is_array()) return accounts;
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        auto name = entry.find("name");
        auto dir = entry.find("dir");
        if (id == entry.end() || name == entry.end() || dir == entry.end()) continue;
        if (!id->is_string() || !name->is_string() || !dir->is_string()) continue;
        accounts.push_back(
            {id->get<std::string>(), name->get<std::string>(), dir->get<std::string>()});
    }
    return accounts;
}

}  // namespace

// Without an app data folder there is no store path, which visible_claude_accounts treats as
// having no accounts.
std::optional<fs::path> claude_account_store_path(const LocalAgentContext& area) {
    auto folder = platform::app_data_folder(area.shell.settings.identifier);
    if (!folder) return std::nullopt;
    return *folder / "claude-accounts.json";
}

std::vector<ClaudeAccount> visible_claude_accounts(const std::optional<fs::path>& store_path,
                                                   const std::optional<fs::path>& home) {
    if (!home || !store_path) return {};
    auto text = platform::read_file(*store_path);
    if (!text) return {};
    const fs::path root = *home / ".claude-accounts";
    std::vector<ClaudeAccount> visible;
    for (ClaudeAccount& account : parse_store(*text)) {
        fs::path dir(account.dir);
        std::error_code ec;
        // The error_code form does not throw, so a folder that is missing or cannot be looked at
        // merely hides its account.
        if (!fs::is_directory(dir, ec)) continue;
        if (!dir.has_filename()) dir = dir.parent_path();  // ".../name/" names the folder "name"
        // Only direct children of the root count: .claude-accounts/a passes and
        // .claude-accounts/a/b does not. For ".../a/" the step above is needed, since its
        // parent_path is ".../a" and not the root.
        if (dir.parent_path() != root) continue;
        // The account keeps dir as the store spells it; the trimmed path served only for the
        // comparison.
        visible.push_back(std::move(account));
    }
    return visible;
}

std::vector<ClaudeAccount> visible_claude_accounts(const LocalAgentContext& area) {
    return visible_claude_accounts(claude_account_store_path(area), platform::home_folder());
}

// Three outcomes: success without a folder for the default login, success with the folder of a
// visible account, or an error. Callers must not take the empty success for a failure.
Result<std::optional<std::string>> resolve_claude_account(
    const LocalAgentContext& area, const std::optional<std::string>& account_id) {
    if (!account_id || *account_id == kDefaultClaudeAccount) return std::optional<std::string>{};
    for (ClaudeAccount& account : visible_claude_accounts(area)) {
        // Moving out of the account is fine because the list is a temporary of this loop. If two
        // entries share an id, the first one in the store wins.
        if (account.id == *account_id) return std::optional<std::string>{std::move(account.dir)};
    }
    return error(kNoLongerHere);
}

platform::EnvChanges claude_account_run_env(const std::string& config_dir) {
    platform::EnvChanges changes;
    // The folder alone is not enough: a token in the inherited environment could decide the login
    // in place of the one kept in config_dir.
    changes.set("CLAUDE_CONFIG_DIR", config_dir).remove("CLAUDE_CODE_OAUTH_TOKEN");
    return changes;
}

platform::EnvChanges claude_account_command_env(const std::optional<std::string>& config_dir) {
    platform::EnvChanges changes;
    // The run's own scrub list: what would point Claude Code at another login, API or parent
    // session.
    for (std::string_view name : scrubbed_env(Harness::claude)) changes.remove(std::string(name));
    // Added after the scrub list, so the account's folder is the later change even if the list
    // names the same variable.
    if (config_dir) changes.then(claude_account_run_env(*config_dir));
    return changes;
}

Result<std::string> claude_program_for_accounts(ClaudeAccountsState& state) {
    {
        // The remembered path is used only while it still leads to a regular file, so a program
        // that was moved or removed is looked up again. The lock ends with this block.
        std::lock_guard lock(state.program_lock);
        if (state.program && platform::is_regular_file_or_link_to_one(*state.program))
            return *state.program;
    }
    // The lookup runs a version probe: no lock is held across it.
    auto found = find_claude();
    if (!found) return error("Claude Code is not installed on this computer.");
    // Two callers may both have searched in the meantime; the later one replaces the remembered
    // path, and each returns the path it found itself.
    std::lock_guard lock(state.program_lock);
    state.program = found->path;
    return found->path;
}

// Copies every entry except those with the given id and writes the list back. All duplicates of
// the id go, and an id that is not listed is no error.
Status forget_stored_claude_account(const fs::path& store_path, const std::string& id) {
    Json kept = Json::array();
    if (auto text = platform::read_file(store_path)) {
        auto json = parse_json(*text);
        if (json && json->is_object()) {
            auto list = json->find("accounts");
            if (list != json->end() && list->is_array()) {
                for (const Json& entry : *list) {
                    // Entries that are not objects, or have no text id, cannot match and are kept
                    // as they are, even though parse_store would skip them.
                    if (entry.is_object()) {
                        auto entry_id = entry.find("id");
                        if (entry_id != entry.end() && entry_id->is_string() &&
                            entry_id->get<std::string>() == id)
                            continue;
                    }
                    kept.push_back(entry);
                }
            }
        }
    }
    Json file = Json::object();
    file["accounts"] = std::move(kept);
    std::error_code ec;
    // A folder that already exists is not an error here, so ec is set only when the folder cannot
    // be made.
    fs::create_directories(store_path.parent_path(), ec);
    if (ec) return Error{ec.message(), ec};
    return platform::write_file_atomic(store_path, dump_json_pretty(file), ".tmp");
}

platform::BoundedRequest claude_account_command(const std::string& program,
                                                const std::optional<std::string>& config_dir,
                                                std::vector<std::string> arguments,
                                                int limit_seconds) {
    platform::BoundedRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    request.working_folder = platform::temp_folder().string();
    // The scrub list applies even without a config_dir, so a command for the default login is also
    // kept from credentials in the shell's environment.
    request.environment = claude_account_command_env(config_dir);
    request.limit_seconds = limit_seconds;
    return request;
}

}  // namespace halvorns
