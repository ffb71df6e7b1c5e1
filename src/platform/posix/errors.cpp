#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace halvorns::platform {

std::string last_error_text() {
    const int saved = errno;
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be `buffer`.
    return ::strerror_r(saved, buffer, sizeof buffer);
}

}  // namespace halvorns::platform
