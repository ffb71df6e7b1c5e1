// The one rule both spawn paths apply to the program they are asked to start.
#pragma once

#include <optional>
#include <string>

namespace halvorns::platform {

// Nothing for an absolute path; otherwise the text of the refusal. A name or relative path
// would be looked up after the child changed into its own folder, or through the child's PATH,
// so a folder's own program could run in place of the one the shell found.
inline std::optional<std::string> program_refusal(const std::string& program) {
    if (!program.empty() && program.front() == '/') return std::nullopt;
    return "not an absolute program path: " + program;
}

}  // namespace halvorns::platform
