/*
 * Turns a request to start a harness run into a launched run or the first error met. start_run
 * resolves the folder, refuses a session that already has a run, checks the input and applies the
 * policy. It then needs an accepted remote order or a local confirmation before it looks for the
 * executable and launches. Each stage hands its result on, so the launch receives the resolved
 * folder and the rewritten settings rather than the raw ones. Failures travel back as Result or
 * Status values, and a later stage runs only when the earlier ones have passed.
 */
#include "local_agent/run_start.h"

#include <algorithm>

#include "common/model_id.h"
#include "common/text.h"
#include "local_agent/catalog.h"
#include "local_agent/claude_accounts/accounts.h"
#include "local_agent/detection.h"
#include "local_agent/run_policy/confirm.h"
#include "local_agent/run_policy/run_rules.h"
#include "local_agent/run_policy/settings_rules.h"
#include "local_agent/runs.h"
#include "local_agent/workspace/registry.h"
#include "platform/files.h"
#include "remote_access/orders.h"
#include "shell/app.h"
#include "shell/notifications.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

// Thirty-two hexadecimal digits and four hyphens, the usual text form of a uuid.
constexpr std::size_t SESSION_ID_LENGTH = 36;
constexpr int CODEX_VERSION_LIMIT_SECONDS = 15;

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// True when the text holds nothing but white space (in the Unicode sense).
bool is_blank(std::string_view text) {
    // Decodes one UTF-8 sequence per turn and leaves at the first character that is not white
    // space. Empty text never enters the loop and so counts as blank.
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the text counts as content, and this test also keeps
        // the loop below from reading past the end.
        if (i + len > text.size()) return false;
        // The lead byte gives its low bits and each following byte adds six. The ideographic space
        // E3 80 80 starts as 3, becomes 0xC0 and then 0x3000, which is white space.
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!is_white_space(cp)) return false;
        i += len;
    }
    return true;
}

// Tests the length and the alphabet; digits of either letter case pass.
bool is_session_id(std::string_view id) {
    return id.size() == SESSION_ID_LENGTH && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == '-';
           });
}

// Parses the settings text; the parser's message when it is not one JSON value.
Result<Json> parse_settings(const std::string& text) {
    // The parser reports bad text by throwing; catching it here lets callers handle settings
    // errors like every other Result.
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        std::string message = e.what();
        // Drop the library's "[json.exception.parse_error.N] " tag; keep what it says.
        if (starts_with(message, "[json.exception.")) {
            const std::size_t end = message.find("] ");
            // Erases through the bracket and the space after it, so
            // "[json.exception.parse_error.101] parse error at ..." starts at "parse error". A
            // message without that ending stays whole.
            if (end != std::string::npos) message.erase(0, end + 2);
        }
        // The parser's message can quote the offending input, hence the pass through utf8_lossy.
        return error("settings not JSON: " + utf8_lossy(message));
    }
}

// Step 1: the run folder. A run sent from another device may also work in a folder that remote
// access shares, even when this page never validated it.
Result<fs::path> run_folder(App& app, const StartRunInput& input) {
    Result<fs::path> validated = require_validated_folder(app.local.folders, input.repo_path);
    // A validated folder ends the search, and so does a failure for a local run. Only a remote
    // order goes on to the shared folders.
    if (validated || !input.remote_order) return validated;
    // The share test and the answer use the same canonical path, so the run works in exactly the
    // folder that was tested. If either step fails, the first validation error is what the caller
    // sees.
    if (std::optional<fs::path> canonical = platform::canonical_path(input.repo_path)) {
        if (is_shared_folder(app.remote, *canonical)) return *canonical;
    }
    return validated;
}

// Steps 3 to 8: the plain input checks. Answers the parsed settings.
Result<Json> check_input(const StartRunInput& input) {
    if (!is_session_id(input.session_id)) return error("session id must be a uuid");
    // The limit counts bytes, not characters, and a prompt of exactly PROMPT_MAX_BYTES passes.
    if (is_blank(input.prompt) || input.prompt.size() > PROMPT_MAX_BYTES) {
        return error("prompt is empty or too large");
    }
    if (input.chrome && input.harness != Harness::claude) {
        return error("only Claude Code can drive the browser");
    }
    if (input.chrome && !input.exec) return error("a read-only run cannot drive the browser");
    if (input.system_append.size() > SYSTEM_APPEND_MAX_BYTES) {
        return error("system append too large");
    }
    if (input.model && !is_usable_model_id(*input.model)) {
        return error("model id is not a usable model id");
    }
    // Must stay ahead of the parse, so that oversized text never reaches the parser.
    if (input.settings_json.size() > SETTINGS_MAX_BYTES) return error("settings too large");
    return parse_settings(input.settings_json);
}

// The account stays empty for every harness but Claude.
struct PolicyOutcome {
    std::string settings;  // the rewritten settings text the run receives
    std::optional<ClaudeAccount> account;
};

// Step 9: the policy's checks on the settings, the account and the read-only rules, then the
// settings rewrite.
Result<PolicyOutcome> apply_policy(const StartRunInput& input, const Json& settings,
                                   const fs::path& folder, bool prepared_app_dir) {
    // The shape comes first: the pre-allow check and the rewrite below then work on settings whose
    // form has been accepted.
    if (Status s = check_settings_shape(settings); !s) return std::move(s).take_error();
    if (Status s = check_pre_allow(settings, input.exec); !s) return std::move(s).take_error();
    PolicyOutcome outcome;
    const bool is_claude = input.harness == Harness::claude;
    if (is_claude) {
        auto account = resolve_claude_account(input.claude_account);
        if (!account) return std::move(account).take_error();
        outcome.account = std::move(account).value();
    }
    // Runs with exec set skip both checks; a read-only run must pass the mode check and then the
    // folder check.
    if (!input.exec) {
        if (Status s = check_read_only_mode(is_claude, input.permission_mode); !s) {
            return std::move(s).take_error();
        }
        if (Status s = check_read_only_folder(folder, prepared_app_dir); !s) {
            return std::move(s).take_error();
        }
    }
    // Built from the same parsed value that passed the checks above, so what is launched cannot
    // differ from what was checked through a second parse.
    outcome.settings = rewrite_settings(settings, prepared_app_dir, input.exec);
    return outcome;
}

// Steps 12 to 14: the harness executable and what it must be able to do.
Result<fs::path> find_executable(const StartRunInput& input) {
    const std::string id(harness_id(input.harness));
    std::optional<fs::path> exe;
    // The two finders answer in different forms; both end up in exe, which stays empty when
    // nothing was found.
    if (input.harness == Harness::claude) {
        if (auto claude = find_claude()) exe = claude->path;
    } else {
        exe = find_harness_executable(input.harness);
    }
    if (!exe) return error(id + " binary not found");
    if (!harness_is_usable(input.harness, *exe)) {
        return error("this " + id + " install cannot be run headlessly - update it and retry");
    }
    // check_input has already refused chrome for other harnesses, so the message can name Claude
    // Code. Runs without chrome skip this query.
    if (input.chrome && !help_mentions(*exe, {}, "--chrome")) {
        return error(
            "this Claude Code cannot drive the browser - update it (claude update) and retry");
    }
    return *exe;
}

// Step 15: Codex is handed the service's tools through a profile in its own settings folder,
// which only versions from 0.134 on read safely.
Status prepare_codex_mcp(const fs::path& exe) {
    const std::optional<fs::path> home = codex_home();
    if (!home) {
        return error(
            "could not tell where Codex keeps its settings (CODEX_HOME) to hand this run "
            "Halvorns' tools");
    }
    const auto version = harness_version(exe, CODEX_VERSION_LIMIT_SECONDS);
    // An unreadable version is refused like an old one. 0.133 fails, while 0.134 and 1.0 pass,
    // since the minor number counts only under major 0.
    if (!version || (version->major == 0 && version->minor <= 133)) {
        return error(
            "this Codex is too old to be handed Halvorns' tools safely - update it to "
            "0.134 or newer and retry");
    }
    // Comes after the version test, so a refused Codex does not get its profiles swept.
    sweep_stale_codex_profiles(*home);
    return ok_status();
}

}  // namespace

// Answers the session id once the launch has succeeded. `events` is handed over only at the
// launch, so an earlier error returns without passing it on.
Result<std::string> start_run(App& app, const StartRunInput& input, ChannelPtr events) {
    Result<fs::path> folder_result = run_folder(app, input);
    if (!folder_result) return std::move(folder_result).take_error();
    // The checks below use this resolved path, not input.repo_path.
    const fs::path folder = std::move(folder_result).value();

    // Tested before the confirmation, so the user is not asked about a run that would be refused
    // here anyway.
    if (app.local.runs.contains(input.session_id)) {
        return error("a run for this session is already active");
    }

    Result<Json> settings = check_input(input);
    if (!settings) return std::move(settings).take_error();

    // Read once and used twice: for the read-only folder check and for the settings rewrite.
    const bool prepared_app_dir = app.local.folders.is_prepared_app_dir(folder);
    const std::optional<fs::path> worktree_of = app.local.folders.worktree_repo(folder);

    Result<PolicyOutcome> policy = apply_policy(input, *settings, folder, prepared_app_dir);
    if (!policy) return std::move(policy).take_error();

    // Filled only by a remote order, so it also tells the end of the function whether to show the
    // toast.
    std::optional<OrderAccepted> accepted;
    if (input.remote_order) {
        // The kind of run is settled before the order itself is checked; RunOrderFacts below is
        // not given the permission mode.
        if (Status s = check_remote_run_kind(input.exec, input.permission_mode); !s) {
            return std::move(s).take_error();
        }
        // These are the values the launch will use, including the resolved folder, so the order is
        // checked against the real run.
        RunOrderFacts facts;
        facts.order = *input.remote_order;
        facts.session_id = input.session_id;
        facts.harness_id = std::string(harness_id(input.harness));
        facts.prompt = input.prompt;
        facts.system_append = input.system_append;
        facts.run_folder = folder;
        facts.repo_folder = worktree_of;
        facts.chrome = input.chrome;
        auto checked = check_run_order(app.remote, facts);
        if (!checked) return std::move(checked).take_error();
        accepted = std::move(checked).value();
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
        if (Status s = confirm_local_run(app.host, app.local.grants, facts); !s) {
            return std::move(s).take_error();
        }
    }

    // Looked up after consent, so a declined run never gets as far as probing an executable.
    Result<fs::path> exe = find_executable(input);
    if (!exe) return std::move(exe).take_error();

    // Codex without an MCP endpoint needs no profile and is therefore not held to the version
    // limit.
    if (input.harness == Harness::codex && has_mcp_endpoint(input)) {
        if (Status s = prepare_codex_mcp(*exe); !s) return std::move(s).take_error();
    }

    LaunchPlan plan;
    plan.folder = folder;
    plan.executable = *exe;
    plan.settings = policy->settings;
    // Without an account the plan keeps its default claude_config_dir.
    if (policy->account) plan.claude_config_dir = policy->account->dir;
    // `events` is moved from here on and must not be used afterwards.
    if (Status s = launch_run(app, input, plan, std::move(events)); !s) {
        return std::move(s).take_error();
    }

    // Shown only after a successful launch. A device with an empty name gives "Started from
    // another device".
    if (accepted) {
        const std::string from =
            accepted->device_name.empty() ? "another device" : accepted->device_name;
        post_toast(app, Toast{"Started from " + from, accepted->text, std::nullopt});
    }
    return input.session_id;
}

}  // namespace halvorns
