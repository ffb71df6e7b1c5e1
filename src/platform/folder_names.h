// What both forms of FolderHandle refuse, and in the same words on every system. Internal to the
// platform layer.
#pragma once

#include <string_view>

namespace halvorns::platform::folder_names {

inline constexpr const char* kLinkInTheWay = "a symbolic link is in the way";
inline constexpr const char* kNotAFolder = "something other than a plain folder is in the way";
inline constexpr const char* kNotAFile = "something other than a plain file is in the way";

// One component: not empty, not "." or "..", no NUL and none of this system's `separators`.
inline bool is_single_name(std::string_view name, std::string_view separators) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('\0') == std::string_view::npos &&
           name.find_first_of(separators) == std::string_view::npos;
}

}  // namespace halvorns::platform::folder_names
