// Starting the program when the user logs in.
#pragma once

#include <string>

#include "common/result.h"

namespace halvorns::platform {

// Makes the running program start at login (`on`) or stop doing so. The entry is named after
// `identifier` and shown as `display_name`. Turning it off when it is not on does nothing.
Status set_open_at_login(const std::string& identifier, const std::string& display_name, bool on);

// The Exec value of a desktop entry that runs `program` with no arguments: the path in double
// quotes with the quoting and escaping rules of the desktop entry format applied. An error when
// the path cannot be written there (not UTF-8, or control characters other than tab and line
// breaks).
Result<std::string> desktop_entry_exec(const std::string& program);

}  // namespace halvorns::platform
