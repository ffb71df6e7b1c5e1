#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/windows/win.h"

namespace halvorns::platform {

// The last failure on this thread may be the system's (GetLastError) or the C runtime's (errno);
// the system's code is the more precise where both are set.
Error last_error() {
    const int saved_errno = errno;
    const DWORD code = ::GetLastError();
    if (code != ERROR_SUCCESS) return win::system_error(code);
    return errno_error(saved_errno);
}

std::string last_error_text() {
    return last_error().text;
}

Error errno_error(int code) {
    const std::error_code cause(code, std::generic_category());
    char buffer[256] = {};
    if (::strerror_s(buffer, sizeof buffer, code) != 0) return Error{"error", cause};
    return Error{buffer, cause};
}

}  // namespace halvorns::platform
