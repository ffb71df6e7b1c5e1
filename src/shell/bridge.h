// How URLs leave the window and the reload script: the page bridge rules other areas use. The
// host-facing entry points are in shell/events.h, the shell channel in shell/shell_channel.h.
#pragma once

#include <string_view>

namespace halvorns {

struct ShellContext;

// Hands a URL to the right outside program: a Spotify reference to the desktop client (the web
// player when that fails), http, https and mailto to the system opener; anything else is dropped.
// Never fails towards the caller; safe from any thread.
void open_outside(ShellContext& shell, std::string_view url);

// The reload script evaluated for the "reload" menu item (and the native Ctrl+R).
extern const char* const kReloadScript;

}  // namespace halvorns
