#include "platform/c_file.h"

#include <string>

namespace halvorns::platform {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    // "e": close-on-exec, so no child holds the file (the shell log, say) open for writing.
    const std::string with_cloexec = std::string(mode) + "e";
    return std::fopen(path.c_str(), with_cloexec.c_str());
}

}  // namespace halvorns::platform
