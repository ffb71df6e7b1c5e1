// What the process interface does the same on every system; the system's own parts are in
// posix/process.cpp and windows/process.cpp.
#include "platform/process.h"

#include <utility>

namespace halvorns::platform {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    close();
}

}  // namespace halvorns::platform
