#include "shell/commands.h"

#include <exception>

#include "common/url.h"
#include "platform/log.h"
#include "shell/panic.h"

namespace halvorns {

const CommandSpec* find_command(const CommandTable& table, std::string_view name) {
    for (const CommandSpec& spec : table) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

bool caller_allowed(const ShellContext& shell, std::string_view window,
                    std::string_view origin_url) {
    if (window != "main") return false;
    const std::string origin = url_origin(origin_url);
    if (origin.empty() || origin != shell.app_url.origin) return false;
    // The grant covers the origin followed by "/*": every path of it.
    return origin_url.size() > origin.size() && origin_url[origin.size()] == '/';
}

Error not_allowed(std::string_view name) {
    return error("Command " + std::string(name) + " not allowed by ACL");
}

Error not_available(std::string_view command) {
    return error(std::string(command) + " is not available yet");
}

void dispatch(ShellContext& shell, const CommandTable& table, Call call, Reply reply) {
    if (!caller_allowed(shell, call.window, call.origin)) {
        reply(not_allowed(call.name));
        return;
    }
    const CommandSpec* spec = find_command(table, call.name);
    if (!spec) {
        reply(error("Command " + call.name + " not found"));
        return;
    }
    Args args(call.name, call.args, &shell.host);
    Result<Body> body = spec->decode(args);
    if (!body) {
        reply(std::move(body).error_value());
        return;
    }
    shell.workers.post([body = std::move(body).value(), reply = std::move(reply)]() mutable {
        try {
            reply(body());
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
