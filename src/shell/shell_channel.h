// The shell channel: navigations to "halvorns:" URLs by the app's top-level page, which minimize,
// maximize or close the window, set the theme, notify, set the badge or install an update. The
// navigation itself never happens.
#pragma once

#include <string_view>

namespace halvorns {

struct ShellContext;

// Runs the shell channel for a navigation to `url` (scheme "halvorns"), only while the main
// window shows a page of the app host.
void run_shell_channel(ShellContext& shell, std::string_view url);

}  // namespace halvorns
