/*
 * Holds the table of commands the page may call and runs the calls. The table is merged once from
 * the groups of each area, in one fixed order. A call passes the caller check, the name lookup and
 * the decoder on the calling thread, and then its body goes to a worker, which sends the reply.
 */
#include "shell/commands.h"

#include <algorithm>
#include <exception>

#include "common/url.h"
#include "platform/log.h"
#include "shell/app.h"
#include "shell/panic.h"

namespace halvorns {
namespace {

// The order of the command table; groups are merged into it.
constexpr std::string_view kOrder[] = {
    "start_claude_run",
    "send_user_message",
    "end_claude_input",
    "cancel_claude_run",
    "respond_permission",
    "detect_claude",
    "detect_harnesses",
    "detect_ollama",
    "claude_accounts",
    "claude_account_add",
    "claude_account_add_cancel",
    "claude_account_login_code",
    "claude_account_remove",
    "claude_account_usage",
    "remote_access_state",
    "set_remote_access",
    "pick_remote_folder",
    "pick_repo_dir",
    "validate_repo",
    "prepare_run_branch",
    "remove_worktree",
    "git_run_report",
    "prepare_app_dir",
    "read_app_dir",
    "notify_post",
    "app_icon_set",
    "clear_web_cache",
    "huddle_audio_join",
    "huddle_audio_leave",
    "huddle_audio_mic",
    "huddle_audio_stats",
    "huddle_audio_use",
    "ui_sound_load",
    "ui_sound_play",
};

std::vector<CommandSpec> build_table() {
    std::vector<CommandSpec> all;
    // The groups are called here rather than registered from static initializers, so the table
    // doesn't depend on the order in which other areas are initialized.
    for (auto group : {run_commands, detection_commands, account_commands, remote_access_commands,
                       workspace_commands, platform_limited_commands}) {
        for (const CommandSpec& spec : group()) all.push_back(spec);
    }
    std::vector<CommandSpec> ordered;
    // The name list also acts as a filter: a command that a group contributes but the list lacks
    // never reaches the table, and a listed name without a command is skipped. Should two groups
    // share a name, the first one merged wins.
    for (std::string_view name : kOrder) {
        auto it = std::find_if(all.begin(), all.end(),
                               [&](const CommandSpec& s) { return s.name == name; });
        if (it != all.end()) ordered.push_back(*it);
    }
    return ordered;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
    // Built on first use, which C++ makes safe across threads, and not changed afterwards, so the
    // pointers find_command hands out stay valid.
    static const std::vector<CommandSpec> table = build_table();
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& spec : command_table()) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

bool caller_allowed(const App& app, std::string_view window, std::string_view origin_url) {
    if (window != "main") return false;
    const std::string origin = url_origin(origin_url);
    // An empty origin is refused before the comparison, so it can't match an app origin that is
    // itself empty.
    if (origin.empty() || origin != app.app_url.origin) return false;
    // The grant covers the origin followed by "/*": every path of it.
    return origin_url.size() > origin.size() && origin_url[origin.size()] == '/';
}

Error not_allowed(std::string_view name) {
    return error("Command " + std::string(name) + " not allowed by ACL");
}

Error not_available(std::string_view command) {
    return error(std::string(command) + " is not available yet");
}

void dispatch(App& app, Call call, Reply reply) {
    // The caller is checked before the lookup, so a refused page gets the same answer whether or
    // not the command exists.
    if (!caller_allowed(app, call.window, call.origin)) {
        reply(not_allowed(call.name));
        return;
    }
    const CommandSpec* spec = find_command(call.name);
    if (!spec) {
        reply(error("Command " + call.name + " not found"));
        return;
    }
    Args args(call.name, call.args, &app.host);
    Result<Body> body = spec->decode(args);
    if (!body) {
        reply(std::move(body).take_error());
        return;
    }
    // The worker may run after this call has returned, so the context owns its copies of window
    // and origin. The app is held by reference and has to outlive the posted job.
    auto context = std::make_shared<CallContext>(CallContext{app, call.window, call.origin});
    app.workers.post([context, body = std::move(body).value(), reply = std::move(reply)]() mutable {
        try {
            reply(body(*context));
        } catch (const std::exception& e) {
            // A body never throws on page input; if one does, it is a defect: report it and
            // leave the call unanswered, as a fault would. The process carries on.
            const std::string text = e.what();
            report_panic("", &text);
        } catch (...) {
            report_panic("", nullptr);
        }
    });
}

}  // namespace halvorns
