/*
 * Appends lines to shell.log through one process-wide FILE that the first message opens, with the
 * opening and the write under one mutex so that lines from different threads do not mix.
 */
#include "platform/log.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/c_file.h"
#include "platform/dirs.h"

namespace halvorns::platform {
namespace {

constexpr std::uintmax_t kMaxSizeAtOpen = 1'000'000;

std::FILE* open_log() {
    namespace fs = std::filesystem;
    auto folder = log_folder();
    if (!folder) return nullptr;
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return nullptr;
    const fs::path file = *folder / "shell.log";
    const std::uintmax_t size = fs::file_size(file, ec);
    // A missing file leaves ec set, so it is opened for appending, which creates it. The size is
    // looked at only here: a file of 1,000,000 bytes is still appended to, one of 1,000,001 starts
    // over.
    const bool truncate = !ec && size > kMaxSizeAtOpen;
    std::FILE* f = open_c_file(file, truncate ? "wb" : "ab");
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);  // one write per line, nothing held back
    return f;
}

struct Log {
    std::mutex mutex;
    bool opened = false;
    std::FILE* file = nullptr;
};

Log& the_log() {
    static Log* log = new Log();  // never destroyed: usable until the very end of the process
    return *log;
}

}  // namespace

void shell_log(std::string_view message) {
    Log& log = the_log();
    std::lock_guard lock(log.mutex);
    if (!log.opened) {
        // Set before the attempt, so an open that fails is not tried again and later messages are
        // dropped.
        log.opened = true;
        log.file = open_log();
    }
    if (!log.file) return;
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line += '\n';
    (void)std::fwrite(line.data(), 1, line.size(), log.file);
}

}  // namespace halvorns::platform
