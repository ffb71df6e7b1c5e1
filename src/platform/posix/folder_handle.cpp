// Every call here names one component relative to an open folder descriptor and passes
// O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, so no link is ever followed, whenever it appeared.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/errors.h"
#include "platform/folder_handle.h"
#include "platform/folder_names.h"
#include "platform/posix/write_fully.h"
#include "platform/process.h"

namespace halvorns::platform {
namespace {

using namespace folder_names;

bool is_single_name(std::string_view name) {
    return folder_names::is_single_name(name, "/");
}

std::optional<struct stat> stat_entry(int folder, const std::string& name) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

EntryKind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::folder;
    if (S_ISREG(mode)) return EntryKind::file;
    if (S_ISLNK(mode)) return EntryKind::link;
    return EntryKind::other;
}

// Opens the plain folder `name` in `folder`; the error text names a link or other thing in its
// place plainly.
Result<int> open_sub_folder(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int code = errno;
    if (code == ELOOP || code == ENOTDIR) {
        auto st = stat_entry(folder, name);
        if (st && S_ISLNK(st->st_mode)) return error(kLinkInTheWay);
        if (st && !S_ISDIR(st->st_mode)) return error(kNotAFolder);
    }
    return errno_error(code, "openat");
}

// Removes everything in `folder`, carrying on past what resists; the errno of the first failure,
// or 0.
int remove_contents(int folder);

// Removes `name` from `folder` without following it; the errno of the first failure, or 0.
int remove_entry(int folder, const std::string& name) {
    auto st = stat_entry(folder, name);
    if (!st) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st->st_mode)) {
        const int fd =
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const int inside = remove_contents(fd);
            ::close(fd);
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) return 0;
            return inside != 0 ? inside : errno;
        }
        // Swapped for a link or a file since the look: removed as one name below.
        if (errno != ELOOP && errno != ENOTDIR) return errno;
    }
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
    return errno;
}

int remove_contents(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return errno;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        const int code = errno;
        ::close(listing);
        return code;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    int first = errno;
    ::closedir(dir);
    for (const std::string& name : names) {
        const int code = remove_entry(folder, name);
        if (first == 0) first = code;
    }
    return first;
}

}  // namespace

struct FolderHandle::Impl {
    Fd fd;
};

FolderHandle::FolderHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FolderHandle::FolderHandle(FolderHandle&&) noexcept = default;
FolderHandle& FolderHandle::operator=(FolderHandle&&) noexcept = default;
FolderHandle::~FolderHandle() = default;

namespace {
std::unique_ptr<FolderHandle::Impl> held(int fd) {
    auto impl = std::make_unique<FolderHandle::Impl>();
    impl->fd = Fd(fd);
    return impl;
}
}  // namespace

Result<FolderHandle> FolderHandle::open(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return errno_error(ENOENT);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return FolderHandle(held(fd));
    const int code = errno;
    struct stat st;
    if ((code == ELOOP || code == ENOTDIR) && ::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return error(kLinkInTheWay);
        if (!S_ISDIR(st.st_mode)) return error(kNotAFolder);
    }
    return errno_error(code, "open");
}

Result<std::vector<FolderEntry>> FolderHandle::entries() const {
    // A descriptor of its own, so the listing's position is not shared with this handle.
    const int listing = ::openat(impl_->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return last_error("openat");
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        const int code = errno;
        ::close(listing);
        return errno_error(code, "fdopendir");
    }
    std::vector<FolderEntry> out;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        EntryKind kind = EntryKind::other;
        switch (entry->d_type) {
            case DT_DIR:
                kind = EntryKind::folder;
                break;
            case DT_REG:
                kind = EntryKind::file;
                break;
            case DT_LNK:
                kind = EntryKind::link;
                break;
            case DT_UNKNOWN:
                if (auto st = stat_entry(impl_->fd.get(), name)) kind = kind_of(st->st_mode);
                break;
            default:
                break;
        }
        out.push_back({name, kind});
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) return errno_error(code, "readdir");
    return out;
}

Result<FolderHandle> FolderHandle::folder(std::string_view name) const {
    if (!is_single_name(name)) return errno_error(EINVAL);
    return FolderHandle(held(HV_TRY(open_sub_folder(impl_->fd.get(), std::string(name)))));
}

Result<FolderHandle> FolderHandle::make_folder(std::string_view name) const {
    if (!is_single_name(name)) return errno_error(EINVAL);
    const std::string n(name);
    // An existing name is opened below, which refuses it unless it is a plain folder.
    if (::mkdirat(impl_->fd.get(), n.c_str(), 0777) != 0 && errno != EEXIST)
        return last_error("mkdirat");
    return FolderHandle(held(HV_TRY(open_sub_folder(impl_->fd.get(), n))));
}

Status FolderHandle::write_file(std::string_view name, std::string_view bytes) const {
    if (!is_single_name(name)) return errno_error(EINVAL);
    const std::string n(name);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(impl_->fd.get(), n.c_str(), kFlags, 0666);
    if (fd < 0 && errno == EEXIST) {
        auto st = stat_entry(impl_->fd.get(), n);
        if (st && S_ISLNK(st->st_mode)) return error(kLinkInTheWay);
        if (st && !S_ISREG(st->st_mode)) return error(kNotAFile);
        // Removing a name never touches what else the file is known by.
        if (st && ::unlinkat(impl_->fd.get(), n.c_str(), 0) != 0 && errno != ENOENT)
            return last_error("unlinkat");
        // Whatever took the name since is refused by O_EXCL.
        fd = ::openat(impl_->fd.get(), n.c_str(), kFlags, 0666);
    }
    if (fd < 0) return last_error("openat");
    const int written = write_fully(fd, bytes);
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (written != 0) return errno_error(written, "write");
    if (closed != 0) return errno_error(closed, "close");
    return ok_status();
}

PlainFileRead FolderHandle::read_file(std::string_view name, std::size_t max_size) const {
    PlainFileRead out;
    if (!is_single_name(name)) return out;
    // O_NONBLOCK keeps a pipe from holding the open up before fstat turns it away.
    const int fd = ::openat(impl_->fd.get(), std::string(name).c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return out;
    Fd file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return out;
    if (static_cast<unsigned long long>(st.st_size) > max_size) {
        out.outcome = PlainFileRead::Outcome::too_large;
        return out;
    }
    // The file may grow while it is read: one byte past the limit tells.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    while (bytes.size() <= max_size) {
        const long n = file.read(chunk, std::min(sizeof chunk, max_size + 1 - bytes.size()));
        if (n < 0) return out;
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    out.outcome =
        bytes.size() > max_size ? PlainFileRead::Outcome::too_large : PlainFileRead::Outcome::read;
    if (out.outcome == PlainFileRead::Outcome::read) out.bytes = std::move(bytes);
    return out;
}

Status FolderHandle::remove(std::string_view name) const {
    if (!is_single_name(name)) return errno_error(EINVAL);
    if (const int code = remove_entry(impl_->fd.get(), std::string(name)); code != 0)
        return errno_error(code);
    return ok_status();
}

}  // namespace halvorns::platform
