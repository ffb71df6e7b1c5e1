// The process environment and machine facts.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvorns::platform {

std::optional<std::string> env_get(const std::string& name);

// Every variable of this process as name/value pairs, in the order the system lists them.
std::vector<std::pair<std::string, std::string>> env_all();

// The computer's name (the host name here).
std::string computer_name();

// Separator of entries in PATH-like variables.
char path_list_separator();

// The file name of a program called `stem` on this system (no suffix here).
std::string executable_file_name(const std::string& stem);

}  // namespace halvorns::platform
