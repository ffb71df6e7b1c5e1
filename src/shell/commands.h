// The command surface: the commands the page may call, the capability check and
// dispatch onto worker threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/args.h"

namespace halvorns {

struct App;

struct CallContext {
    App& app;
    std::string window;
    std::string origin;
};

using Body = std::function<Result<Json>(CallContext&)>;

// One command: its exact name and a decoder that, given the argument object, answers either the
// decoding message or the body bound to the decoded arguments. Decoding runs before the body and
// a decoding failure never reaches it.
struct CommandSpec {
    std::string_view name;
    Result<Body> (*decode)(Args& args);
};

// Every command, in the order of the command table.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// The groups each area contributes (defined beside the bodies).
std::vector<CommandSpec> run_commands();            // local_agent: start, messages, permission
std::vector<CommandSpec> detection_commands();      // local_agent: detect_*
std::vector<CommandSpec> account_commands();        // local_agent/claude_accounts
std::vector<CommandSpec> remote_access_commands();  // remote_access
std::vector<CommandSpec> workspace_commands();      // local_agent/workspace
std::vector<CommandSpec> platform_limited_commands();

// True when a page at `origin_url` in window `window` may call commands.
bool caller_allowed(const App& app, std::string_view window, std::string_view origin_url);
// The refusal a caller that may not call `name` gets.
Error not_allowed(std::string_view name);

struct Call {
    std::string name;
    Json args;
    std::string window = "main";
    std::string origin;  // the calling page's URL
};

using Reply = std::function<void(Result<Json>)>;

// Checks, decodes and runs one call. Refusals are answered at once on the calling thread; bodies
// run on the app's workers and answer from there. Never throws.
void dispatch(App& app, Call call, Reply reply);

// Text every body that is not built yet answers.
Error not_available(std::string_view command);

}  // namespace halvorns
