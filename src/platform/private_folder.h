// A folder of the shell's own that only this user may open and that the shell keeps empty. git
// reads its hooks from one: a name that no other user can create or fill, unlike a fixed path
// such as /dev/null, which on Windows is a folder of the current drive that anyone may make.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace halvorns::platform {

// Makes `path` an empty folder that only this user may open. A missing folder is created (its
// parents as well) with access for this user alone. A folder already there must be a real folder
// (not a link) that this user owns; its access is cut back to this user alone and everything in
// it is removed. Errors are the system's text, or say what is wrong with the folder.
Status keep_private_empty_folder(const std::filesystem::path& path);

}  // namespace halvorns::platform
