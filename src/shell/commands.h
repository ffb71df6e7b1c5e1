// The command surface: the commands the page may call, the capability check and
// dispatch onto worker threads. The areas define the commands, each in its own list; the program
// binds every list to its area's context and hands the shell the table.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/args.h"
#include "shell/context.h"

namespace halvorns {

// A command's body, bound to its decoded arguments and to what it works on.
using Body = std::function<Result<Json>()>;

// One command: its exact name and a decoder that, given the argument object, answers either the
// decoding message or the body bound to the decoded arguments. Decoding runs before the body and
// a decoding failure never reaches it.
struct CommandSpec {
    std::string_view name;
    std::function<Result<Body>(Args& args)> decode;
};

// Every command, in the order of the command table.
using CommandTable = std::vector<CommandSpec>;
const CommandSpec* find_command(const CommandTable& table, std::string_view name);

// A command as an area lists it: the body works on the area's context, which is bound to it when
// the table is put together.
template <class Context>
struct AreaCommand {
    using Body = std::function<Result<Json>(Context&)>;
    std::string_view name;
    Result<Body> (*decode)(Args& args);
};

// Appends an area's commands to `table`, each body bound to `context` (which outlives the table
// and every call made from it).
template <class Context>
void add_commands(CommandTable& table, const std::vector<AreaCommand<Context>>& commands,
                  Context& context) {
    for (const AreaCommand<Context>& command : commands) {
        table.push_back(CommandSpec{
            command.name, [decode = command.decode, &context](Args& args) -> Result<Body> {
                auto body = HV_TRY(decode(args));
                return Body([&context, bound = std::move(body)] { return bound(context); });
            }});
    }
}

// True when a page at `origin_url` in window `window` may call commands.
bool caller_allowed(const ShellContext& shell, std::string_view window,
                    std::string_view origin_url);
// The refusal a caller that may not call `name` gets.
Error not_allowed(std::string_view name);

struct Call {
    std::string name;
    Json args;
    std::string window = "main";
    std::string origin;  // the calling page's URL
};

using Reply = std::function<void(Result<Json>)>;

// Checks, decodes and runs one call of `table`. Refusals are answered at once on the calling
// thread; bodies run on the shell's workers and answer from there. Never throws.
void dispatch(ShellContext& shell, const CommandTable& table, Call call, Reply reply);

// Text every body that is not built yet answers.
Error not_available(std::string_view command);

}  // namespace halvorns
