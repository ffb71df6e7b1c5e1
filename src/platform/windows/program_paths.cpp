// Program lookup places on Windows: ".local/bin" under USERPROFILE, PATH split by ';', and
// Ollama's per-user install under LOCALAPPDATA. Joined paths keep the given parts as written, so
// ".local/bin" keeps its forward slash between backslashes.
#include "platform/program_paths.h"

#include "platform/env.h"

namespace halvorns::platform {

std::optional<std::string> user_program_folder() {
    auto profile = env_get("USERPROFILE");
    if (!profile) return std::nullopt;
    return join_path(*profile, ".local/bin");
}

std::vector<std::string> path_entries() {
    std::vector<std::string> entries;
    auto path = env_get("PATH");
    if (!path) return entries;
    const char sep = path_list_separator();
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = path->find(sep, start);
        if (at == std::string::npos) {
            entries.push_back(path->substr(start));
            break;
        }
        entries.push_back(path->substr(start, at - start));
        start = at + 1;
    }
    return entries;
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
}

std::vector<std::string> ollama_default_locations() {
    std::vector<std::string> out;
    if (auto local = env_get("LOCALAPPDATA")) {
        out.push_back(join_path(*local, "Programs/Ollama/" + executable_file_name("ollama")));
    }
    return out;
}

}  // namespace halvorns::platform
