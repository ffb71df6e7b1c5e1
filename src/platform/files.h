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

// The canonical path of an existing folder or file, the one form every registry, comparison and
// answer to the page uses: absolute, every link (and on Windows every junction) resolved, as the
// system reports it for an open handle. On Windows that is the extended-length form
// ("\\?\C:\..." or "\\?\UNC\server\share\..."), and a path in that form is taken back as
// well as the plain one. Fails with the system's description when nothing has that name.
Result<fs::path> canonical_path(const fs::path& path);

// The same path in the form the C runtime, std::filesystem and other programs take: on Windows
// the plain drive form of an extended-length "\\?\C:\..." path when it names the same file
// (short enough, and no name in it ending in a dot or a space or naming a device), else the
// path unchanged; elsewhere the path itself. The C runtime mingw builds on (msvcrt), under
// std::filesystem's status calls, takes the "?" of the extended-length form for a wildcard and
// finds nothing, and command interpreters cannot work in a folder of that form.
fs::path plain_path(const fs::path& path);

// The key under which registries file a canonical path: on Windows without the extended-length
// prefix, with backslashes, and in upper case, since names there that differ only in letter
// case name one file; elsewhere the path itself.
fs::path canonical_path_key(const fs::path& canonical);

// Two canonical paths name one folder or file: their keys compared component by component (a
// trailing separator does not count).
bool same_canonical_path(const fs::path& a, const fs::path& b);
// `inner` is `outer` or lies inside it, by the same rule.
bool canonical_path_within(const fs::path& inner, const fs::path& outer);

// A regular file, or a symbolic link that resolves to one.
bool is_regular_file_or_link_to_one(const fs::path& path);

// Attaches the "where it came from" mark to a downloaded file.
Status mark_downloaded_file(const fs::path& path, const std::string& origin_url);
// The mark a file carries now; nullopt when it has none or it cannot be read.
std::optional<std::string> downloaded_file_mark(const fs::path& path);

}  // namespace halvorns::platform
