// Reading a file that must be a plain regular file: not a link, not a folder, not a device or
// pipe. The check and the read use one open descriptor, so the file cannot be swapped for a link
// between them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace halvorns::platform {

// The first `max_bytes` bytes (or fewer) of the regular file at `path`; nullopt when the path
// names a symbolic link or anything but a regular file, when the file is larger than
// `max_size`, when the path holds a NUL character, or when it cannot be opened or read.
std::optional<std::string> read_regular_file_head(const std::filesystem::path& path,
                                                  std::size_t max_size, std::size_t max_bytes);

}  // namespace halvorns::platform
