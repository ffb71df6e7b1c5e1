#include "platform/c_file.h"

#include <string>

namespace halvorns::platform {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    // Modes are ASCII ("wb", "ab+", ...), so each character widens as it is.
    std::wstring wide_mode;
    for (const char* m = mode; *m; ++m) wide_mode += static_cast<wchar_t>(*m);
    wide_mode += L'N';  // not inherited by child processes
    return ::_wfopen(path.c_str(), wide_mode.c_str());
}

}  // namespace halvorns::platform
