#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/new_file.h"
#include "platform/posix/write_fully.h"

namespace halvorns::platform {

Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return last_error("open");
    if (const int code = write_fully(fd, bytes); code != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return errno_error(code, "write");
    }
    if (::close(fd) != 0) {
        const Error why = last_error("close");
        ::unlink(path.c_str());
        return why;
    }
    return ok_status();
}

}  // namespace halvorns::platform
