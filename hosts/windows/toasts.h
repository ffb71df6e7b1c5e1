// Windows toast notifications under the program's application user model id (the application
// identifier, which the installer's Start-menu shortcut carries).
#pragma once

#include <memory>
#include <string>

#include "shell/settings.h"
#include "win_host.h"

namespace halvorns::windows {

std::unique_ptr<ToastSink> system_toasts(const Settings& settings);

// The toast's XML: the title on the first line, the body on the second.
std::wstring toast_xml(const std::string& title, const std::string& body);

}  // namespace halvorns::windows
