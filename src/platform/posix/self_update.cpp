#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/dirs.h"
#include "platform/errors.h"
#include "platform/posix/write_fully.h"
#include "platform/self_update.h"

namespace halvorns::platform {

std::optional<fs::path> current_program_file() {
    return current_executable();
}

Status replace_program_file(const fs::path& program, std::string_view bytes) {
    struct stat st;
    if (::stat(program.c_str(), &st) != 0) return errno_error(errno);
    if (!S_ISREG(st.st_mode)) return error("not a regular file");
    std::string temp_text =
        (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(temp_text.data(), O_CLOEXEC);
    if (fd < 0) return errno_error(errno);
    const fs::path temp = temp_text;
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return errno_error(code);
    };
    if (const int code = write_fully(fd, bytes); code != 0) return fail(code);
    if (::fchmod(fd, st.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return errno_error(code);
    }
    if (::rename(temp.c_str(), program.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return errno_error(code);
    }
    // Make the rename itself durable.
    const int dir = ::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok_status();
}

}  // namespace halvorns::platform
