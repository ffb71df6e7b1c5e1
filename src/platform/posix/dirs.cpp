/*
 * Works out the user's folders and the running program's path from the environment and /proc. The
 * state, data and config folders go through xdg, which takes an absolute variable or falls back on
 * home_folder. No folder is created or checked here, and these functions answer nullopt when
 * neither source gives an absolute path.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/dirs.h"
#include "platform/env.h"

namespace halvorns::platform {
namespace {

std::optional<fs::path> absolute_env(const char* name) {
    auto v = env_get(name);
    // A relative value counts as unset, since its meaning would change with the working directory.
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

// $VAR when set to an absolute path, else $HOME/<fallback>.
std::optional<fs::path> xdg(const char* name, const char* fallback) {
    if (auto v = absolute_env(name)) return v;
    if (auto home = home_folder()) return *home / fallback;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_folder() {
    return absolute_env("HOME");
}

std::optional<fs::path> log_folder() {
    // With XDG_STATE_HOME unset and HOME=/home/u the result is /home/u/.local/state/Halvorns/Logs.
    auto base = xdg("XDG_STATE_HOME", ".local/state");
    if (!base) return std::nullopt;
    return *base / "Halvorns" / "Logs";
}

std::optional<fs::path> git_hooks_folder() {
    auto base = xdg("XDG_STATE_HOME", ".local/state");
    if (!base) return std::nullopt;
    return *base / "Halvorns" / "git-hooks";
}

std::optional<fs::path> app_data_folder(const std::string& identifier) {
    auto base = xdg("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / identifier;
}

std::optional<fs::path> autostart_folder() {
    auto base = xdg("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base / "autostart";
}

fs::path temp_folder() {
    if (auto t = absolute_env("TMPDIR")) return *t;
    return "/tmp";
}

std::optional<fs::path> current_executable() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    // readlink writes no terminating zero, so the length has to come from n.
    std::string path(buf, static_cast<std::size_t>(n));
    // Once the file has been replaced, the kernel reports the old one as deleted. A file that
    // is really named so is the running one itself.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
        struct stat running, named;
        // Device and inode together tell whether the name, suffix included, is the file being run.
        // If not, "/opt/app (deleted)" loses its last 10 characters and becomes "/opt/app".
        const bool is_running = ::stat("/proc/self/exe", &running) == 0 &&
                                ::stat(path.c_str(), &named) == 0 &&
                                running.st_dev == named.st_dev && running.st_ino == named.st_ino;
        if (!is_running) path.resize(path.size() - kDeleted.size());
    }
    return fs::path(path);
}

}  // namespace halvorns::platform
