// Comparing folder paths, and the folders the shell never works in. Pure path text: nothing here
// touches the file system, so callers pass canonical paths where links matter.
#pragma once

#include <filesystem>

namespace halvorns {

// Paths compared component by component: the separators of this system, repeated or trailing
// separators and "." components do not count; letter case does.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `inner` equals `outer` or lies inside it, compared component by component.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// True for a full path on this system, not one read against a current folder or drive. On
// Windows that includes the forms std::filesystem under mingw does not count as absolute:
// "\\?\C:\...", which canonical paths come in, "\\?\UNC\server\share\..." and
// "\\server\share\...".
bool is_absolute_path(const std::filesystem::path& path);

// True on Windows for a path whose very text sends the system to another machine or to a device,
// where merely looking at it may hand the user's network credentials to a host or open a device:
// a path that begins with two separators of either kind ("\\server\share", "//server/share",
// "\\?\UNC\...", "\\.\pipe\...", "\\?\GLOBALROOT\...") or with "\??\", except the long form
// of a path on a drive letter ("\\?\C:\..."), which canonical paths come in. Tells it by the
// text alone, so a check can refuse it before touching it. Always false elsewhere.
bool is_network_or_device_path(const std::filesystem::path& path);

// True for a folder that must never be used for repositories or remote access: a root (a path
// without parent), a folder under one of the system trees (/usr, /etc, /var, ...), or one named
// like a Windows system folder at any depth. Case-insensitive.
bool is_system_folder(const std::filesystem::path& path);

}  // namespace halvorns
