#include "local_agent/workspace/app_dirs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "local_agent/workspace/agent_config.h"
#include "platform/folder_handle.h"
#include "platform/log.h"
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

// The first file (or link) inside `folder`, depth first, as `relative` + "/" + its path.
std::optional<std::string> first_file_inside(const platform::FolderHandle& folder,
                                             const std::string& relative) {
    auto entries = folder.entries();
    if (!entries) return std::nullopt;
    for (const platform::FolderEntry& e : *entries) {
        if (e.kind != platform::EntryKind::folder) return relative + "/" + e.name;
    }
    for (const platform::FolderEntry& e : *entries) {
        auto sub = folder.folder(e.name);
        if (!sub) continue;
        if (auto found = first_file_inside(*sub, relative + "/" + e.name)) return found;
    }
    return std::nullopt;
}

// Empties an existing app folder, retrying entries other programs still hold. Nothing inside is
// followed: links are deleted as links, their targets never touched.
Status empty_app_folder(const platform::FolderHandle& folder) {
    using namespace std::chrono_literals;
    std::optional<platform::FolderEntry> resisting;
    std::string why;
    for (int pass = 0; pass < kResetPasses; ++pass) {
        if (pass > 0) std::this_thread::sleep_for(150ms * pass);
        const auto entries = HV_TRY_CONTEXT("could not reset app dir", folder.entries());
        resisting.reset();
        for (const platform::FolderEntry& entry : entries) {
            Status removed = folder.remove(entry.name);
            if (!removed && !resisting) {
                resisting = entry;
                why = removed.error();
            }
        }
        if (resisting) continue;
        // Done only when the folder holds nothing: a name the system lists but this text cannot
        // name again (on Windows, one that is not valid UTF-16) was passed over without an error.
        const auto left = HV_TRY_CONTEXT("could not reset app dir", folder.entries());
        if (left.empty()) return ok_status();
        resisting = left.front();
        why = "the name cannot be removed";
    }
    // The entry itself when it is a file or a link, else the first file inside it.
    std::string report = resisting->name;
    if (resisting->kind == platform::EntryKind::folder) {
        if (auto sub = folder.folder(resisting->name)) {
            report = first_file_inside(*sub, resisting->name).value_or(report);
        }
    }
    return error("could not reset app dir: " + path_text(report) +
                 " is still in use, most likely by a program an earlier run started (a dev "
                 "server?) - close it and try again (" +
                 why + ")");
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
        if (ec) return with_context("could not reset app dir", Error{ec.message(), ec});
    } else if (fs::exists(fs::symlink_status(folder, ec))) {
        HV_TRY(empty_app_folder(
            HV_TRY_CONTEXT("could not reset app dir", platform::FolderHandle::open(folder))));
    }
    fs::create_directories(folder, ec);
    if (ec) return with_context("could not create app dir", Error{ec.message(), ec});
    HV_TRY(write_app_files(folder, files));

    const auto canonical = HV_TRY_CONTEXT("could not resolve app dir", canonicalize(folder));
    add_prepared_app_dir(ws.registry, canonical);
    platform::shell_log("local-agent: prepared app dir " + label + " (" +
                        std::to_string(files.size()) + " files)");
    return Json(path_text(canonical));
}

Status write_app_files(const fs::path& folder, const std::vector<AppFileInput>& files) {
    // Whatever a program still running in the folder does meanwhile, every name below is taken
    // relative to this open folder and no link is followed.
    const auto root =
        HV_TRY_CONTEXT("could not create app dir", platform::FolderHandle::open(folder));
    for (const AppFileInput& file : files) {
        std::optional<platform::FolderHandle> parent;
        std::string_view rest = file.path;
        for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
            parent = HV_TRY_CONTEXT("mkdir failed",
                                    (parent ? *parent : root).make_folder(rest.substr(0, slash)));
            rest.remove_prefix(slash + 1);
        }
        HV_TRY_CONTEXT("write failed for " + file.path,
                       (parent ? *parent : root).write_file(rest, file.content));
    }
    return ok_status();
}

Result<Json> read_app_dir(FolderRegistry& registry, const std::string& path) {
    const auto canonical = HV_TRY_CONTEXT("bad path", canonicalize(path));
    if (!is_prepared_app_dir(registry, canonical)) {
        return error("directory is not a prepared app directory");
    }
    Json files = Json::array();
    bool truncated = false;
    // A folder still to walk: its parent, held open, and its name there. Holding parents rather
    // than paths means a folder swapped for a link after it was listed is never walked into.
    struct Pending {
        std::shared_ptr<const platform::FolderHandle> parent;
        std::string name;
        std::string relative;  // "" for the app folder, else ending in "/"
    };
    std::vector<Pending> stack = {{nullptr, "", ""}};
    while (!stack.empty()) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        auto opened =
            next.parent ? next.parent->folder(next.name) : platform::FolderHandle::open(canonical);
        if (!opened) continue;
        auto folder = std::make_shared<const platform::FolderHandle>(std::move(opened).value());
        auto entries = folder->entries();
        if (!entries) continue;
        for (const platform::FolderEntry& entry : *entries) {
            if (entry.kind == platform::EntryKind::link || is_agent_config_name(entry.name))
                continue;
            if (entry.kind == platform::EntryKind::folder) {
                if (std::find(kSkippedFolders.begin(), kSkippedFolders.end(), entry.name) ==
                    kSkippedFolders.end()) {
                    stack.push_back({folder, entry.name, next.relative + entry.name + "/"});
                }
                continue;
            }
            // Sockets, pipes and devices are not files of an app (and reading a pipe would hang).
            if (entry.kind != platform::EntryKind::file) continue;
            if (files.size() >= kMaxFiles) {
                truncated = true;
                continue;
            }
            platform::PlainFileRead read = folder->read_file(entry.name, kMaxFileBytes);
            if (read.outcome == platform::PlainFileRead::Outcome::unreadable) continue;
            if (read.outcome == platform::PlainFileRead::Outcome::too_large ||
                read.bytes.find('\0') != std::string::npos || !is_valid_utf8(read.bytes)) {
                truncated = true;
                continue;
            }
            Json file = Json::object();
            file["path"] = path_text(next.relative + entry.name);
            file["content"] = std::move(read.bytes);
            files.push_back(std::move(file));
        }
    }
    Json tree = Json::object();
    tree["files"] = std::move(files);
    tree["truncated"] = truncated;
    return tree;
}

}  // namespace halvorns
