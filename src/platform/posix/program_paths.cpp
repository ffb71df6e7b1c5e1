/*
 * Turns program names into absolute paths. A lookup walks the PATH folders in order and returns
 * the first regular file this process may execute, while a name containing a slash skips PATH and
 * is tested on its own. Relative input is resolved against the current folder at the time of the
 * call, so a later change of folder doesn't alter a path already returned.
 */
#include "platform/program_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/dirs.h"
#include "platform/env.h"
#include "platform/npm_shim.h"

namespace halvorns::platform {

namespace {

// `path` itself when absolute, else joined onto the current folder; nullopt when that folder
// cannot be read.
std::optional<std::string> absolute_text(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    // An empty PATH entry means the current folder by POSIX custom; returning it directly also
    // avoids a trailing slash or "/.".
    if (path.empty() || path == ".") return here.string();
    return join_path(here.string(), path);
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a program counts. The regular file test is needed because
    // folders usually carry execute permission too.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> user_program_folder() {
    auto home = home_folder();
    if (!home) return std::nullopt;
    return join_path(home->string(), ".local/bin");
}

std::vector<std::string> path_entries() {
    std::vector<std::string> entries;
    auto path = env_get("PATH");
    if (!path) return entries;
    for (const auto& entry : split_path_list(*path)) {
        // A relative entry is left out when the current folder can't be read; absolute ones
        // remain.
        if (auto absolute = absolute_text(entry)) entries.push_back(std::move(*absolute));
    }
    return entries;
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // Keeps the root folder from giving "//name".
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// npm links a package's programs into its bin folder here; they are found as programs.
std::optional<std::string> find_npm_shim(const std::string&) {
    return std::nullopt;
}

std::vector<std::string> ollama_default_locations() {
    std::vector<std::string> out;
    if (auto folder = user_program_folder()) {
        out.push_back(join_path(*folder, executable_file_name("ollama")));
    }
    return out;
}

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    // A failure here ends the search, so "bin/tool" is never tried under the PATH folders.
    if (name.find('/') != std::string::npos) {
        auto path = absolute_text(name);
        if (path && is_executable_file(*path)) return path;
        return std::nullopt;
    }
    for (const std::string& folder : path_entries()) {
        std::string candidate = join_path(folder, name);
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace halvorns::platform
