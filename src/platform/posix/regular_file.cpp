#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/regular_file.h"

namespace halvorns::platform {

std::optional<std::string> read_regular_file_head(const std::filesystem::path& path,
                                                  std::size_t max_size, std::size_t max_bytes) {
    // A name with a NUL in it names no file; the system would see only the part before it.
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    // O_NOFOLLOW refuses a link in the last component; O_NONBLOCK keeps a pipe from holding
    // the open up before fstat turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > max_size) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(std::min(static_cast<std::size_t>(st.st_size) + 1, max_bytes));
    char chunk[65536];
    while (bytes.size() < max_bytes) {
        const std::size_t want = std::min(sizeof chunk, max_bytes - bytes.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace halvorns::platform
