// The command table: every area's own list, each bound to the area's context, and the page's
// calls dispatched on it.
#pragma once

#include "shell/commands.h"

namespace halvorns {

struct App;

// The table of `app`'s commands: the local-agent area's, then remote access's, then the ones of
// the other desktop edition, each in its area's order.
CommandTable command_table(App& app);

// Checks, decodes and runs one call of the page (see the shell's dispatch).
void dispatch(App& app, Call call, Reply reply);

}  // namespace halvorns
