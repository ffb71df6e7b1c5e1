#include "local_agent/claude_accounts/accounts.h"

#include <system_error>

#include "common/json.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "shell/app.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoLongerHere =
    "That Claude account is no longer on this computer. Pick another account.";

// Variables that would point Claude Code at another login, API or parent session.
constexpr const char* kScrubbed[] = {
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_AUTH_TOKEN",
    "ANTHROPIC_BASE_URL",
    "ANTHROPIC_MODEL",
    "CLAUDECODE",
    "CLAUDE_CODE_ENTRYPOINT",
    "CLAUDE_CODE_SSE_PORT",
    "CLAUDE_CODE_SESSION_ID",
    "CLAUDE_CODE_CHILD_SESSION",
};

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

std::optional<fs::path> claude_account_store_path(const App& app) {
    auto folder = platform::app_data_folder(app.settings.identifier);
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
        const fs::path dir(account.dir);
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        if (dir.parent_path() != root) continue;
        visible.push_back(std::move(account));
    }
    return visible;
}

std::vector<ClaudeAccount> visible_claude_accounts(const App& app) {
    return visible_claude_accounts(claude_account_store_path(app), platform::home_folder());
}

Result<std::optional<std::string>> resolve_claude_account(
    const App& app, const std::optional<std::string>& account_id) {
    if (!account_id || *account_id == kDefaultClaudeAccount) return std::optional<std::string>{};
    for (ClaudeAccount& account : visible_claude_accounts(app)) {
        if (account.id == *account_id) return std::optional<std::string>{std::move(account.dir)};
    }
    return error(kNoLongerHere);
}

std::vector<EnvChange> claude_account_run_env(const std::string& config_dir) {
    return {{"CLAUDE_CONFIG_DIR", config_dir}, {"CLAUDE_CODE_OAUTH_TOKEN", std::nullopt}};
}

std::vector<EnvChange> claude_account_command_env(const std::optional<std::string>& config_dir) {
    std::vector<EnvChange> changes;
    for (const char* name : kScrubbed) changes.push_back({name, std::nullopt});
    if (config_dir) {
        for (EnvChange& change : claude_account_run_env(*config_dir))
            changes.push_back(std::move(change));
    }
    return changes;
}

Result<std::string> claude_program_for_accounts() {
    return error("Claude Code is not installed on this computer.");
}

BoundedRequest claude_account_command(const std::string& program,
                                      const std::optional<std::string>& config_dir,
                                      std::vector<std::string> arguments, int limit_seconds) {
    BoundedRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    request.working_folder = platform::temp_folder().string();
    request.env_changes = claude_account_command_env(config_dir);
    request.limit_seconds = limit_seconds;
    return request;
}

}  // namespace halvorns
