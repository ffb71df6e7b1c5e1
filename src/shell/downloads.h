// Downloads: which may start (files that run when opened only from the app's own origin) and
// how a finished file is marked as coming from the internet. The host-facing handlers,
// on_download and on_download_finished, are declared in shell/events.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvorns {

// Where a download suggested as `suggested` is saved in `folder`: only the last piece of the
// suggested path ("download" when that names no file), and " (N)" before the extension while
// the name is taken.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested);

// The extension of a destination path's file name: the text after its last dot; none for a
// name without a dot or whose only dot is its first character.
std::optional<std::string> download_extension(std::string_view destination);

// True when the (case-insensitive) extension names a file type that runs when opened.
bool is_runnable_extension(std::string_view extension);

}  // namespace halvorns
