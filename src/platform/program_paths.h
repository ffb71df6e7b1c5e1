// Where installed programs are looked for: the user's own program folder, the PATH entries and
// the default install locations of the programs the shell runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvorns::platform {

// The folder per-user command-line programs are installed into ("$HOME/.local/bin" here), joined
// as text; nullopt when the home folder is unknown.
std::optional<std::string> user_program_folder();

// The entries of PATH split by this system's separator, exactly as written: no trimming, empty
// entries kept. Empty when PATH is not set.
std::vector<std::string> path_entries();

// `folder` joined with `name` by this system's rules (an empty folder gives `name` alone).
std::string join_path(const std::string& folder, const std::string& name);

// Where Ollama's own installer puts the program for this user, tried before PATH.
std::vector<std::string> ollama_default_locations();

}  // namespace halvorns::platform
