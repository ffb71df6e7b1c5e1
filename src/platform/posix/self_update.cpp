#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/bounded_run.h"
#include "platform/dirs.h"
#include "platform/errors.h"
#include "platform/posix/write_fully.h"
#include "platform/self_update.h"

namespace halvorns::platform {

std::optional<fs::path> current_program_file() {
    return current_executable();
}

// Asks dpkg, the package database of Debian and its derivatives (it reads DPKG_ADMINDIR from
// the environment, as every dpkg tool does). A system without dpkg has no package of ours.
std::optional<std::string> owning_package(const fs::path& file) {
    const std::string path = file.string();
    if (path.empty() || path.find('\n') != std::string::npos) return std::nullopt;
    // dpkg-query reads the argument as a shell pattern when it holds one of these; escaped, it
    // matches only this exact path.
    std::string pattern;
    for (const char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
        pattern += c;
    }
    BoundedRequest request;
    request.program = "dpkg-query";
    request.arguments = {"--search", pattern};
    request.environment.set("LC_ALL", "C");
    auto output = run_bounded(request);
    if (!output || output->exit_code != 0) return std::nullopt;
    // Lines read "PACKAGE[, PACKAGE...]: PATH"; diversions are listed as "diversion by ...".
    const std::string suffix = ": " + path;
    std::size_t start = 0;
    while (start < output->out.size()) {
        std::size_t end = output->out.find('\n', start);
        if (end == std::string::npos) end = output->out.size();
        const std::string_view line(output->out.data() + start, end - start);
        start = end + 1;
        if (line.starts_with("diversion by ") || !line.ends_with(suffix)) continue;
        const std::string_view packages = line.substr(0, line.size() - suffix.size());
        if (!packages.empty()) return std::string(packages);
    }
    return std::nullopt;
}

Status replace_program_file(const fs::path& program, std::string_view bytes) {
    struct stat st;
    if (::stat(program.c_str(), &st) != 0) return last_error("stat");
    if (!S_ISREG(st.st_mode)) return error("not a regular file");
    std::string temp_text =
        (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(temp_text.data(), O_CLOEXEC);
    if (fd < 0) return last_error("mkostemp");
    const fs::path temp = temp_text;
    auto fail = [&](int code, std::string_view call) {
        ::close(fd);
        ::unlink(temp.c_str());
        return errno_error(code, call);
    };
    if (const int code = write_fully(fd, bytes); code != 0) return fail(code, "write");
    if (::fchmod(fd, st.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) return fail(errno, "fchmod");
    if (::fsync(fd) != 0) return fail(errno, "fsync");
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return errno_error(code, "close");
    }
    if (::rename(temp.c_str(), program.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return errno_error(code, "rename");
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
