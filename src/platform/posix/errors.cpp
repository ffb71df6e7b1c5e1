#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace halvorns::platform {

Error errno_error(int code) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be `buffer`.
    return Error{::strerror_r(code, buffer, sizeof buffer),
                 std::error_code(code, std::generic_category())};
}

Error last_error() {
    return errno_error(errno);
}

std::string last_error_text() {
    return last_error().text;
}

}  // namespace halvorns::platform
