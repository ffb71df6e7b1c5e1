/*
 * Repeats write from the first unwritten byte until none is left, so an empty buffer makes no
 * call.
 */
#include "platform/posix/write_fully.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace halvorns::platform {

int write_fully(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // done is unchanged, so the same range is tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace halvorns::platform
