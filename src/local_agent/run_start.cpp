#include "local_agent/run_start.h"

#include <algorithm>

#include "common/model_id.h"
#include "common/text.h"
#include "local_agent/catalog.h"
#include "local_agent/claude_accounts/accounts.h"
#include "local_agent/command_line.h"
#include "local_agent/context.h"
#include "local_agent/detection.h"
#include "local_agent/run_policy/confirm.h"
#include "local_agent/run_policy/run_rules.h"
#include "local_agent/run_policy/settings_rules.h"
#include "local_agent/runs.h"
#include "local_agent/workspace/registry.h"
#include "shell/notifications.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSessionIdLength = 36;

bool is_session_id(std::string_view id) {
    return id.size() == kSessionIdLength && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == '-';
           });
}

// Parses the settings text; the parser's message when it is not one JSON value.
Result<Json> parse_settings(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        std::string message = e.what();
        // Drop the library's "[json.exception.parse_error.N] " tag; keep what it says.
        if (starts_with(message, "[json.exception.")) {
            const std::size_t end = message.find("] ");
            if (end != std::string::npos) message.erase(0, end + 2);
        }
        return error("settings not JSON: " + utf8_lossy(message));
    }
}

// The run folder. A run sent from another device may also work in a folder that remote
// access shares, even when this page never validated it.
Result<fs::path> run_folder(LocalAgentContext& area, const StartRunInput& input) {
    Result<fs::path> validated = require_validated_folder(area.local.folders, input.repo_path);
    if (validated || !input.remote_order) return validated;
    Result<fs::path> canonical = canonicalize(input.repo_path);
    if (canonical && area.remote_runs.is_shared_folder(*canonical)) return canonical;
    return validated;
}

// The plain input checks. Answers the parsed settings.
Result<Json> check_input(const StartRunInput& input) {
    if (!is_session_id(input.session_id)) return error("session id must be a uuid");
    if (trim_unicode(input.prompt).empty() || input.prompt.size() > kPromptMaxBytes) {
        return error("prompt is empty or too large");
    }
    if (input.chrome && input.harness != Harness::claude) {
        return error("only Claude Code can drive the browser");
    }
    if (input.chrome && !input.exec) return error("a read-only run cannot drive the browser");
    if (input.system_append.size() > kSystemAppendMaxBytes) {
        return error("system append too large");
    }
    if (input.model && !is_usable_model_id(*input.model)) {
        return error("model id is not a usable model id");
    }
    if (input.settings_json.size() > kSettingsMaxBytes) return error("settings too large");
    return parse_settings(input.settings_json);
}

struct PolicyOutcome {
    std::string settings;                          // the rewritten settings text the run receives
    std::optional<std::string> claude_config_dir;  // the run's Claude account folder
};

// The policy's checks on the settings, the account and the read-only rules, then the
// settings rewrite.
Result<PolicyOutcome> apply_policy(const LocalAgentContext& area, const StartRunInput& input,
                                   const Json& settings, const fs::path& folder,
                                   bool prepared_app_dir) {
    HV_TRY(check_settings_shape(settings));
    HV_TRY(check_pre_allow(settings, input.exec));
    PolicyOutcome outcome;
    const bool is_claude = input.harness == Harness::claude;
    if (is_claude)
        outcome.claude_config_dir = HV_TRY(resolve_claude_account(area, input.claude_account));
    if (!input.exec) {
        HV_TRY(check_read_only_mode(is_claude, input.permission_mode));
        HV_TRY(check_read_only_folder(folder, prepared_app_dir));
    }
    outcome.settings = rewrite_settings(settings, prepared_app_dir, input.exec);
    return outcome;
}

// The harness executable and what it must be able to do.
Result<std::string> find_executable(const StartRunInput& input) {
    const std::string id(harness_id(input.harness));
    std::optional<std::string> exe;
    if (input.harness == Harness::claude) {
        if (auto claude = find_claude()) exe = claude->path;
    } else {
        exe = find_harness_executable(input.harness);
    }
    if (!exe) return error(id + " binary not found");
    if (!harness_is_usable(input.harness, *exe)) {
        return error("this " + id + " install cannot be run headlessly - update it and retry");
    }
    if (input.chrome && !help_mentions(*exe, {}, "--chrome")) {
        return error(
            "this Claude Code cannot drive the browser - update it (claude update) and retry");
    }
    return *exe;
}

// The accepted run as the launch takes it.
RunRequest run_request(const StartRunInput& input, const fs::path& folder, const std::string& exe,
                       PolicyOutcome policy) {
    RunRequest request;
    request.session_id = input.session_id;
    request.harness = input.harness;
    request.run_folder = path_text(folder);
    request.executable = exe;
    request.prompt = input.prompt;
    request.system_append = input.system_append;
    request.permission_mode = input.permission_mode;
    request.exec = input.exec;
    request.model = input.model;
    request.effort = input.effort;
    request.settings = std::move(policy.settings);
    request.api_url = input.api_url;
    request.api_token = input.api_token;
    request.halvorns_mcp = input.halvorns_mcp;
    request.chrome = input.chrome;
    request.claude_config_dir = std::move(policy.claude_config_dir);
    return request;
}

}  // namespace

Result<std::string> start_run(LocalAgentContext& area, const StartRunInput& input,
                              ChannelPtr events) {
    const fs::path folder = HV_TRY(run_folder(area, input));

    if (area.local.runs->contains(input.session_id)) {
        return error("a run for this session is already active");
    }

    const Json settings = HV_TRY(check_input(input));

    const bool prepared_app_dir = is_prepared_app_dir(area.local.folders, folder);
    std::optional<fs::path> worktree_of;
    if (auto worktree = prepared_worktree(area.local.folders, folder))
        worktree_of = worktree->repository;

    PolicyOutcome policy = HV_TRY(apply_policy(area, input, settings, folder, prepared_app_dir));

    std::optional<RemoteRunSender> sender;
    if (input.remote_order) {
        HV_TRY(check_remote_run_kind(input.exec, input.permission_mode));
        RemoteRunFacts facts;
        facts.order = *input.remote_order;
        facts.session_id = input.session_id;
        facts.harness = harness_id(input.harness);
        facts.prompt = input.prompt;
        facts.system_append = input.system_append;
        facts.run_folder = folder;
        facts.repo_folder = worktree_of;
        facts.chrome = input.chrome;
        sender = HV_TRY(area.remote_runs.check_run_order(facts));
    } else {
        ConfirmFacts facts;
        facts.harness_id = std::string(harness_id(input.harness));
        facts.display_name = std::string(harness_display_name(input.harness));
        facts.exec = input.exec;
        facts.chrome = input.chrome;
        facts.mode = input.permission_mode;
        facts.folder = folder;
        facts.worktree_of = worktree_of;
        facts.prompt = input.prompt;
        facts.system_append = input.system_append;
        HV_TRY(confirm_local_run(area.shell.host, area.local.grants, facts));
    }

    const std::string exe = HV_TRY(find_executable(input));

    // Files left by an earlier launch are swept once at start; this run's files must not be.
    area.local.leftover_sweep.wait();
    RunRequest request = run_request(input, folder, exe, std::move(policy));
    HV_TRY(prepare_for_harness(request));
    HV_TRY(launch_run(area, HV_TRY(prepare_run(request, std::move(events)))));

    if (sender) {
        std::optional<std::string> device;
        if (!sender->device.empty()) device = sender->device;
        post_started_from_toast(area.shell, device, sender->text);
    }
    return input.session_id;
}

}  // namespace halvorns
