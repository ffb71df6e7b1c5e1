// The one rule both spawn paths apply to the program they are asked to start.
#pragma once

#include <string>

#include "common/result.h"

namespace halvorns::platform {

// Refuses any program but an absolute path. A name or relative path would be looked up after the
// child changed into its own folder, or through the child's PATH, so a folder's own program could
// run in place of the one the shell found.
inline Status check_program_path(const std::string& program) {
    if (!program.empty() && program.front() == '/') return ok_status();
    return error("not an absolute program path: " + program);
}

}  // namespace halvorns::platform
