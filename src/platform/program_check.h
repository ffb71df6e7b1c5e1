// The one rule every launcher applies to the program it is asked to start. Only the launchers
// include it; callers find a bare name with find_program (program_paths.h) first.
#pragma once

#include <string>

#include "common/result.h"

namespace halvorns::platform {

// Refuses any program but an absolute path. A name or relative path would be looked up after the
// child changed into its own folder, or through the child's PATH (on Windows also in the current
// folder), so a folder's own program could run in place of the one the shell found.
Status check_program_path(const std::string& program);

}  // namespace halvorns::platform
