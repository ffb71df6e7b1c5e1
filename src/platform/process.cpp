// What the process interface does the same on every system; the system's own parts are in
// posix/process.cpp and windows/process.cpp.
#include "platform/process.h"

#include <utility>

#include "common/paths.h"
#include "common/utf8_path.h"
#include "platform/program_check.h"

namespace halvorns::platform {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, kNone);
    }
    return *this;
}

Fd::~Fd() {
    close();
}

Status check_program_path(const std::string& program) {
    if (!program.empty() && is_absolute_path(path_from_utf8(program))) return ok_status();
    return error("not an absolute program path: " + program);
}

}  // namespace halvorns::platform
