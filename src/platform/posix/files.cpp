#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/write_fully.h"
#include "platform/process.h"

namespace halvorns::platform {

Status write_file_atomic(const fs::path& path, std::string_view bytes,
                         std::string_view temp_suffix) {
    const std::string temp = path.string() + std::string(temp_suffix);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return last_error("open");
    if (const int code = write_fully(fd, bytes); code != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return errno_error(code, "write");
    }
    // The descriptor is closed whether or not the flush worked; the first failure is the one told.
    const int sync_error = ::fsync(fd) == 0 ? 0 : errno;
    const int close_error = ::close(fd) == 0 ? 0 : errno;
    if (sync_error != 0 || close_error != 0) {
        ::unlink(temp.c_str());
        return sync_error != 0 ? errno_error(sync_error, "fsync")
                               : errno_error(close_error, "close");
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const Error why = last_error("rename");
        ::unlink(temp.c_str());
        return why;
    }
    // The rename is on disk only once the folder holding it is. Some file systems cannot flush
    // a folder (EINVAL); there the rename is as durable as it gets.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return last_error("open");
    const int flush_error = ::fsync(folder) == 0 ? 0 : errno;
    ::close(folder);
    if (flush_error != 0 && flush_error != EINVAL) return errno_error(flush_error, "fsync");
    return ok_status();
}

std::optional<std::string> read_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const long n = fd.read(buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        // Only the end of the file returns the bytes, so an empty file gives an empty string and a
        // read error discards what was gathered.
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<fs::path> canonical_path(const fs::path& path) {
    if (path.empty()) return errno_error(ENOENT);
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return last_error("realpath");
    return fs::path(buf);
}

// Names differ by every byte here; realpath gives each file one path.
fs::path canonical_path_key(const fs::path& canonical) {
    return canonical;
}

fs::path plain_path(const fs::path& path) {
    return path;
}

bool is_regular_file_or_link_to_one(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status mark_downloaded_file(const fs::path& path, const std::string& origin_url) {
    if (::setxattr(path.c_str(), "user.xdg.origin.url", origin_url.data(), origin_url.size(), 0) !=
        0) {
        return last_error("setxattr");
    }
    return ok_status();
}

std::optional<std::string> downloaded_file_mark(const fs::path& path) {
    char buf[4096];
    const ssize_t n = ::getxattr(path.c_str(), "user.xdg.origin.url", buf, sizeof buf);
    // A missing attribute and a value longer than 4096 bytes both end here; an empty value does
    // not.
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace halvorns::platform
