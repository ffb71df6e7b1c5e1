// Program lookup places on Windows: ".local/bin" under USERPROFILE, PATH split by ';', and
// Ollama's per-user install under LOCALAPPDATA. Joined paths keep the given parts as written, so
// ".local/bin" keeps its forward slash between backslashes.
#include "platform/program_paths.h"

#include <filesystem>

#include "common/paths.h"
#include "common/utf8_path.h"
#include "platform/env.h"
#include "platform/npm_shim.h"
#include "platform/windows/win.h"

namespace halvorns::platform {

std::optional<std::string> user_program_folder() {
    auto profile = env_get("USERPROFILE");
    if (!profile) return std::nullopt;
    return join_path(*profile, ".local/bin");
}

namespace {

// PATH's entries as written.
std::vector<std::string> written_path_entries() {
    auto path = env_get("PATH");
    if (!path) return {};
    return split_path_list(*path);
}

}  // namespace

std::vector<std::string> path_entries() {
    std::vector<std::string> entries;
    std::optional<std::string> here;
    for (auto& entry : written_path_entries()) {
        if (is_absolute_path(path_from_utf8(entry))) {
            entries.push_back(std::move(entry));
            continue;
        }
        if (!here) {
            std::error_code ec;
            const std::filesystem::path folder = std::filesystem::current_path(ec);
            if (ec) continue;
            here = path_to_utf8(folder);
        }
        entries.push_back(entry.empty() || entry == "." ? *here : join_path(*here, entry));
    }
    return entries;
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
}

// A path read against the current folder (and drive), or a bare name (".exe" added when it has no
// extension) in the first absolute PATH entry that holds it: never the current folder for a bare
// name, which CreateProcessW would search first.
std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto is_file = [](const std::string& path) {
        auto wide = win::widen(path);
        if (!wide) return false;
        const DWORD attributes = ::GetFileAttributesW(wide->c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    if (name.find_first_of("\\/:") != std::string::npos) {
        if (!is_file(name)) return std::nullopt;
        if (is_absolute_path(path_from_utf8(name))) return name;
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(path_from_utf8(name), ec);
        if (ec) return std::nullopt;
        return path_to_utf8(full);
    }
    const std::string file =
        name.find('.') == std::string::npos ? executable_file_name(name) : name;
    for (const auto& entry : written_path_entries()) {
        // A relative entry (".", "bin") would be a search of the current folder.
        auto folder = win::widen(entry);
        if (!folder || folder->empty() || !std::filesystem::path(*folder).is_absolute()) continue;
        std::string candidate = join_path(entry, file);
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> find_npm_shim(const std::string& stem) {
    std::vector<std::string> folders;
    for (const auto& entry : written_path_entries()) {
        // A relative entry would be a search of the current folder.
        if (is_absolute_path(path_from_utf8(entry))) folders.push_back(entry);
    }
    // npm's default global folder, which a shell started without the user's PATH may lack.
    if (auto roaming = env_get("APPDATA")) folders.push_back(join_path(*roaming, "npm"));
    for (const auto& folder : folders) {
        std::string shim = join_path(folder, stem + ".cmd");
        if (read_npm_shim(shim)) return shim;
    }
    return std::nullopt;
}

std::vector<std::string> ollama_default_locations() {
    std::vector<std::string> out;
    if (auto local = env_get("LOCALAPPDATA")) {
        out.push_back(join_path(*local, "Programs/Ollama/" + executable_file_name("ollama")));
    }
    return out;
}

}  // namespace halvorns::platform
