// File operations the core needs that the standard library does not give safely.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns::platform {

namespace fs = std::filesystem;

// Writes `bytes` to a temporary sibling, flushes it to disk, renames it over `path` and flushes
// the folder, so the new file survives a crash once this answers.
// `temp_suffix` names the sibling: path + temp_suffix (for "x.json" and ".tmp": "x.json.tmp").
Status write_file_atomic(const fs::path& path, std::string_view bytes,
                         std::string_view temp_suffix = ".tmp");

// Reads a whole file, nullopt when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// The canonical form of an existing folder or file: absolute, links resolved.
std::optional<fs::path> canonical_path(const fs::path& path);

// A regular file, or a symbolic link that resolves to one.
bool is_regular_file_or_link_to_one(const fs::path& path);

// Attaches the "where it came from" mark to a downloaded file.
Status mark_downloaded_file(const fs::path& path, const std::string& origin_url);
// The mark a file carries now; nullopt when it has none or it cannot be read.
std::optional<std::string> downloaded_file_mark(const fs::path& path);

}  // namespace halvorns::platform
