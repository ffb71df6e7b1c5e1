#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/errors.h"
#include "platform/process.h"

namespace halvorns::platform {

Status keep_private_empty_folder(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error{ec.message(), ec};
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return last_error("mkdir");
    // Opened without following a link, so the checks and the change of access below are made on
    // the folder itself.
    Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return last_error("open");
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return last_error("fstat");
    if (st.st_uid != ::geteuid()) return error(path.string() + " belongs to another user");
    if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
        return last_error("fchmod");
    }
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end;
         it.increment(ec)) {
        // remove_all takes a link away without following it.
        std::filesystem::remove_all(it->path(), ec);
        if (ec) return Error{ec.message(), ec};
    }
    if (ec) return Error{ec.message(), ec};
    return ok_status();
}

}  // namespace halvorns::platform
