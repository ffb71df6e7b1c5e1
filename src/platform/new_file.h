// Creating a file that must not exist yet, readable and writable by this user only.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace halvorns::platform {

// Creates `path` (failing when anything exists under that name, a link included), writes all
// of `bytes` and closes it. Errors are the system's text.
Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace halvorns::platform
