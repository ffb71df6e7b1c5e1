#include "local_agent/workspace/app_dirs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/text.h"
#include "local_agent/workspace/agent_config.h"
#include "platform/c_file.h"
#include "platform/files.h"
#include "shell/args.h"

namespace halvorns {
namespace {

constexpr std::size_t kMaxFiles = 200;
constexpr std::size_t kMaxFileBytes = 262'144;
constexpr std::size_t kMaxTreeBytes = 8'388'608;
constexpr std::size_t kMaxLabelBytes = 128;
constexpr std::size_t kMaxPathBytes = 512;
constexpr int kResetPasses = 5;

// Dependency and build trees that read_app_dir never walks into.
constexpr std::array<std::string_view, 9> kSkippedFolders = {
    "node_modules", ".git", "dist", "build", "out", ".output", ".svelte-kit", ".next", "coverage"};

// The reason is fixed: the platform layer only knows that no location is configured.
constexpr const char* kNoAppData = "no app data dir: the user's application data folder is unknown";

bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

bool is_real_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// The path to name when `entry` resists deletion: the entry itself when it is a file or a link,
// else the first file inside it, depth first.
fs::path resisting_file(const fs::path& entry) {
    if (!is_real_folder(entry)) return entry;
    std::error_code ec;
    std::vector<fs::path> stack = {entry};
    while (!stack.empty()) {
        const fs::path folder = stack.back();
        stack.pop_back();
        std::vector<fs::path> children;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            children.push_back(it->path());
        }
        for (const fs::path& child : children) {
            if (!is_real_folder(child)) return child;
        }
        // Visit the first sub-folder first.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return entry;
}

// Empties an existing app folder, retrying entries other programs still hold. Links are deleted
// as links; their targets are never touched.
Status empty_app_folder(const fs::path& folder) {
    using namespace std::chrono_literals;
    std::optional<fs::path> resisting;
    std::string why;
    for (int pass = 0; pass < kResetPasses; ++pass) {
        if (pass > 0) std::this_thread::sleep_for(150ms * pass);
        std::error_code ec;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            entries.push_back(it->path());
        }
        if (ec) return error("could not reset app dir: " + ec.message());
        resisting.reset();
        for (const fs::path& entry : entries) {
            std::error_code rec;
            if (is_real_folder(entry)) {
                fs::remove_all(entry, rec);
            } else {
                fs::remove(entry, rec);
            }
            if (rec && !resisting) {
                resisting = entry;
                why = rec.message();
            }
        }
        if (!resisting) return ok_status();
    }
    const fs::path report = resisting_file(*resisting).lexically_relative(folder);
    return error("could not reset app dir: " + path_text(report) +
                 " is still in use, most likely by a program an earlier run started (a dev "
                 "server?) - close it and try again (" +
                 why + ")");
}

Status write_whole_file(const fs::path& path, const std::string& content) {
    std::FILE* f = platform::open_c_file(path, "wb");
    if (!f) return error(std::error_code(errno, std::generic_category()).message());
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    const int write_errno = errno;
    if (std::fclose(f) != 0 || !written) {
        return error(
            std::error_code(written ? errno : write_errno, std::generic_category()).message());
    }
    return ok_status();
}

Result<std::string> decode_field(const Json& object, const char* name) {
    return decode_text(object.at(name));
}

}  // namespace

Result<std::vector<AppFileInput>> decode_app_files(const Json& value) {
    if (!value.is_array()) return error(invalid_type(value, "a sequence"));
    std::vector<AppFileInput> files;
    files.reserve(value.size());
    for (const Json& item : value) {
        if (!item.is_object()) return error(invalid_type(item, "struct AppFileInput"));
        for (auto it = item.begin(); it != item.end(); ++it) {
            if ((it.key() == "path" || it.key() == "content") && !it.value().is_string()) {
                return error(invalid_type(it.value(), "a string"));
            }
        }
        for (const char* name : {"path", "content"}) {
            if (!item.contains(name)) return error(missing_field(name));
        }
        files.push_back(AppFileInput{*decode_field(item, "path"), *decode_field(item, "content")});
    }
    return files;
}

bool is_usable_app_label(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool is_safe_app_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes || path.front() == '/') return false;
    for (char c : path) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '.' && c != '/' && c != '_') return false;
    }
    std::string_view rest = path;
    for (;;) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (is_agent_config_name(segment)) return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

Result<Json> prepare_app_dir(Workspace& ws, const std::string& label,
                             const std::vector<AppFileInput>& files) {
    if (!is_usable_app_label(label)) return error("bad app label");
    if (files.size() > kMaxFiles)
        return error("too many files (max " + std::to_string(kMaxFiles) + ")");
    std::size_t total = 0;
    for (const AppFileInput& file : files) {
        if (!is_safe_app_path(file.path)) return error("unsafe path: " + file.path);
        if (file.content.size() > kMaxFileBytes) return error("file too large: " + file.path);
        total += file.content.size();
    }
    if (total > kMaxTreeBytes) return error("app tree too large");
    if (!ws.app_data) return error(kNoAppData);

    const fs::path folder = *ws.app_data / "local-apps" / label;
    std::error_code ec;
    if (is_link(folder)) {
        // Something replaced the app folder with a link: drop the link, never empty its target.
        fs::remove(folder, ec);
        if (ec) return error("could not reset app dir: " + ec.message());
    } else if (fs::exists(fs::symlink_status(folder, ec))) {
        Status emptied = empty_app_folder(folder);
        if (!emptied) return std::move(emptied).take_error();
    }
    fs::create_directories(folder, ec);
    if (ec) return error("could not create app dir: " + ec.message());

    for (const AppFileInput& file : files) {
        const fs::path target = folder / file.path;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return error("mkdir failed: " + ec.message());
        Status written = write_whole_file(target, file.content);
        if (!written) return error("write failed for " + file.path + ": " + written.error());
    }

    auto canonical = canonicalize(folder);
    if (!canonical) return error("could not resolve app dir: " + canonical.error());
    add_prepared_app_dir(ws.registry, *canonical);
    shell_log("local-agent: prepared app dir " + label + " (" + std::to_string(files.size()) +
              " files)");
    return Json(path_text(*canonical));
}

Result<Json> read_app_dir(FolderRegistry& registry, const std::string& path) {
    auto canonical = canonicalize(path);
    if (!canonical) return error("bad path: " + canonical.error());
    if (!is_prepared_app_dir(registry, *canonical)) {
        return error("directory is not a prepared app directory");
    }
    const fs::path root = *canonical;
    Json files = Json::array();
    bool truncated = false;
    std::vector<fs::path> stack = {root};
    while (!stack.empty()) {
        const fs::path folder = stack.back();
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path entry = it->path();
            const std::string name = entry.filename().string();
            std::error_code sec;
            const fs::file_status st = it->symlink_status(sec);
            if (sec || fs::is_symlink(st) || is_agent_config_name(name)) continue;
            if (fs::is_directory(st)) {
                if (std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) ==
                    kSkippedFolders.end()) {
                    stack.push_back(entry);
                }
                continue;
            }
            // Sockets, pipes and devices are not files of an app (and reading a pipe would hang).
            if (!fs::is_regular_file(st)) continue;
            if (files.size() >= kMaxFiles) {
                truncated = true;
                continue;
            }
            const auto size = fs::file_size(entry, sec);
            if (sec) continue;
            if (size > kMaxFileBytes) {
                truncated = true;
                continue;
            }
            auto bytes = platform::read_file(entry);
            if (!bytes) continue;
            if (bytes->size() > kMaxFileBytes || bytes->find('\0') != std::string::npos ||
                !is_valid_utf8(*bytes)) {
                truncated = true;
                continue;
            }
            Json file = Json::object();
            file["path"] = path_text(entry.lexically_relative(root).generic_string());
            file["content"] = std::move(*bytes);
            files.push_back(std::move(file));
        }
    }
    Json tree = Json::object();
    tree["files"] = std::move(files);
    tree["truncated"] = truncated;
    return tree;
}

}  // namespace halvorns
