// Where installed programs are looked for: the user's own program folder, the PATH entries and
// the default install locations of the programs the shell runs. Every answer is an absolute
// path: a child changes into its own folder before it starts, so a relative one would name a
// program of that folder rather than the one the shell found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorns::platform {

// The folder per-user command-line programs are installed into ("$HOME/.local/bin" here), joined
// as text; nullopt when the home folder is unknown.
std::optional<std::string> user_program_folder();

// The entries of PATH split by this system's separator, in order, otherwise as written (no
// trimming). A relative entry, the empty one (the current folder) included, is joined onto the
// shell's own current folder; when that folder cannot be read such entries are left out. Empty
// when PATH is not set.
std::vector<std::string> path_entries();

// `list` split by this system's PATH separator, in order, each entry as written, empty ones
// included.
std::vector<std::string> split_path_list(std::string_view list);

// `folder` joined with `name` by this system's rules (an empty folder gives `name` alone).
std::string join_path(const std::string& folder, const std::string& name);

// Where Ollama's own installer puts the program for this user, tried before PATH.
std::vector<std::string> ollama_default_locations();

// The absolute path of the program `name`: a name holding a separator is taken against the
// shell's current folder, a bare name is looked up in the PATH entries above (on Windows only
// the absolute ones, with ".exe" added to a name without an extension). Only an existing regular
// file (or a link to one) that may be executed counts; nullopt when there is none. This is where
// a name becomes the path `spawn` is given: the launcher itself looks nothing up.
std::optional<std::string> find_program(const std::string& name);

}  // namespace halvorns::platform
