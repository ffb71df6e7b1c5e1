#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/windows/win.h"

namespace halvorns::platform {

// The last failure on this thread may be the system's (GetLastError) or the C runtime's (errno);
// the system's code is the more precise where both are set.
std::string last_error_text() {
    const int saved_errno = errno;
    const DWORD code = ::GetLastError();
    if (code != ERROR_SUCCESS) return win::error_text(code);
    return errno_error(saved_errno).text;
}

Error errno_error(int code) {
    char buffer[256] = {};
    if (::strerror_s(buffer, sizeof buffer, code) != 0) return Error{"error"};
    return Error{buffer};
}

}  // namespace halvorns::platform
