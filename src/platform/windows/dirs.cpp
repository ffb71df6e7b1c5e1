// Folders from the variables Windows sets for each user, with the known folders as the source of
// the roaming application-data folder.
#include <windows.h>
// (needs windows.h first)
#include <shlobj.h>

#include <vector>

#include "platform/dirs.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

// A variable naming a folder, used only when it is an absolute path ("C:\..." or "\\server\...").
std::optional<fs::path> absolute_env(const wchar_t* name) {
    auto value = win::env_wide(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<fs::path> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    std::optional<fs::path> out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
        out = fs::path(std::wstring(path));
    ::CoTaskMemFree(path);
    return out;
}

}  // namespace

std::optional<fs::path> home_folder() {
    return absolute_env(L"USERPROFILE");
}

std::optional<fs::path> log_folder() {
    auto base = absolute_env(L"LOCALAPPDATA");
    if (!base) return std::nullopt;
    return *base / L"Halvorns" / L"Logs";
}

std::optional<fs::path> git_hooks_folder() {
    auto base = absolute_env(L"LOCALAPPDATA");
    if (!base) return std::nullopt;
    return *base / L"Halvorns" / L"git-hooks";
}

// The roaming application-data folder: APPDATA as the session sets it (so a test can point it
// elsewhere), else the known folder itself.
std::optional<fs::path> app_data_folder(const std::string& identifier) {
    auto base = absolute_env(L"APPDATA");
    if (!base) base = known_folder(FOLDERID_RoamingAppData);
    auto name = win::widen(identifier);
    if (!base || !name) return std::nullopt;
    return *base / *name;
}

// Entries of the current user's Run key start programs at login; there is no folder for them.
std::optional<fs::path> autostart_folder() {
    return std::nullopt;
}

fs::path temp_folder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
    std::wstring path(buffer, n);
    // Answered with a trailing separator; the folder is named without one.
    if (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return fs::path(path);
}

std::optional<fs::path> current_executable() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace halvorns::platform
