// Replacing the running program's file with a new version.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns::platform {

namespace fs = std::filesystem;

// The file the running program was started from; nullopt when it cannot be found.
std::optional<fs::path> current_program_file();

// The package of the system's package database that owns `file` (a path as the database lists
// it: absolute, links resolved), nullopt when none does or the database cannot be asked. A
// program installed that way is updated by the package manager, never by replacing its file.
std::optional<std::string> owning_package(const fs::path& file);

// Replaces the regular file `program` with `bytes` in one step: the bytes go to a new sibling file
// with the same permission bits, are flushed to disk, and the sibling is renamed over `program`.
// A process running the old file keeps running it; the next start runs the new one. On failure
// `program` is untouched and the sibling is removed.
Status replace_program_file(const fs::path& program, std::string_view bytes);

}  // namespace halvorns::platform
