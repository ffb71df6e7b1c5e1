// The window's reports that reach the areas as well as the shell: a page load starting or
// finishing, a close request and the window's end. Both hosts call these on their main thread;
// none of them blocks. The shell's own decisions are in shell/events.h.
#pragma once

#include <string>

#include "shell/events.h"

namespace halvorns {

struct App;

void on_page_load(App& app, PageLoad state, const std::string& url);
CloseDecision on_close_requested(App& app);
void on_destroyed(App& app);

}  // namespace halvorns
