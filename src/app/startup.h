// The host-independent part of start-up and the launch line.
#pragma once

#include <string>

namespace halvorns {

struct App;

// "launch v0.9.13 -> URL (titlebar inset 32px)".
std::string launch_line(const std::string& version, const std::string& app_url_text, int inset);

// Set-up steps that need no window: restore remote access, start the sweep of leftover run
// files on a thread of its own. Runs on the main thread before the window exists.
void start_before_window(App& app);

// Set-up steps after the window exists: the periodic update check in the background.
void start_after_window(App& app);

}  // namespace halvorns
