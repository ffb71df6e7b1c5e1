#include "app/commands.h"

#include <utility>

#include "app/app.h"
#include "local_agent/commands.h"
#include "platform_limited/commands.h"
#include "remote_access/commands.h"

namespace halvorns {

CommandTable command_table(App& app) {
    CommandTable table;
    add_commands(table, local_agent_commands(), app.local_agent);
    add_commands(table, remote_access_commands(), app.remote_access);
    add_commands(table, platform_limited_commands(), app.shell);
    return table;
}

void dispatch(App& app, Call call, Reply reply) {
    dispatch(app.shell, app.commands, std::move(call), std::move(reply));
}

}  // namespace halvorns
