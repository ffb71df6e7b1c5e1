#include "platform/dirs.h"
#include "platform/env.h"

namespace halvorns::platform {
namespace {

std::optional<fs::path> absolute_env(const char* name) {
    auto v = env_get(name);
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
    auto base = xdg("XDG_STATE_HOME", ".local/state");
    if (!base) return std::nullopt;
    return *base / "Halvorns" / "Logs";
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

}  // namespace halvorns::platform
