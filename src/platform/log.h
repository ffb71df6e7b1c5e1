// The shell log: one text file every part of the shell writes plain lines to.
#pragma once

#include <string_view>

namespace halvorns::platform {

// Appends message + "\n" to the shell log. Never fails towards the caller; safe from any thread.
void shell_log(std::string_view message);

}  // namespace halvorns::platform
