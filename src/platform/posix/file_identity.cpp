/*
 * Builds a record of which file a path leads to and in what state, from its resolved path and the
 * target's stat data, plus the link's own inode and change time when the path is a link.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include "platform/files.h"

namespace halvorns::platform {
namespace {

std::int64_t nanoseconds(const timespec& t) {
    // Widened before multiplying; 2 s and 5 ns give 2,000,000,005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat named;
    struct stat target;
    if (::lstat(path.c_str(), &named) != 0 || ::stat(path.c_str(), &target) != 0) {
        return std::nullopt;
    }
    auto resolved = canonical_path(path);
    if (!resolved) return std::nullopt;
    FileIdentity id;
    id.resolved = resolved->string();
    id.device = static_cast<std::uint64_t>(target.st_dev);
    id.inode = static_cast<std::uint64_t>(target.st_ino);
    id.size = static_cast<std::uint64_t>(target.st_size);
    id.modified_ns = nanoseconds(target.st_mtim);
    id.changed_ns = nanoseconds(target.st_ctim);
    // For anything but a link both stats describe the same file, so the link fields keep their
    // defaults.
    if (S_ISLNK(named.st_mode)) {
        id.link_inode = static_cast<std::uint64_t>(named.st_ino);
        id.link_changed_ns = nanoseconds(named.st_ctim);
    }
    return id;
}

}  // namespace halvorns::platform
