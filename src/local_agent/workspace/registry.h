// The registry of folders the page has been through: repository roots and worktrees it had
// validated, app folders it had prepared, and the folders the user picked. Everything a command
// later points git or a harness at must be found here first. All keys are canonical paths, filed
// under their keys (platform::canonical_path_key), so that every form of one folder (on Windows
// its letter case and the extended-length prefix too) finds the one entry.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace halvorns {

namespace fs = std::filesystem;

// A worktree made by prepare_run_branch: the repository it belongs to and the branch it is on.
struct PreparedWorktree {
    fs::path repository;
    std::string branch;
};

// Each member has its own lock, held only for one lookup, insert or removal.
struct FolderRegistry {
    // Repository roots accepted by validate_repo and worktrees created by prepare_run_branch.
    // Entries stay for the life of the process.
    std::mutex validated_lock;
    std::set<fs::path> validated_folders;

    // App folders created by prepare_app_dir. Entries stay for the life of the process.
    std::mutex app_dirs_lock;
    std::set<fs::path> prepared_app_dirs;

    // Worktree folder -> its repository and branch; removed by remove_worktree.
    std::mutex worktrees_lock;
    std::map<fs::path, PreparedWorktree> prepared_worktrees;

    // The folders the user picked, newest first, loaded lazily from "picked-folders.json".
    std::mutex picked_lock;
    bool picked_loaded = false;
    std::vector<fs::path> picked_folders;
};

// The canonical path of an existing path (platform::canonical_path), or the system's
// description of why it has none ("No such file or directory").
Result<fs::path> canonicalize(const fs::path& path);
// The same for a path given as UTF-8 text (the page's paths).
Result<fs::path> canonicalize(const std::string& path);

// A path as text for the page and the log (invalid UTF-8 becomes U+FFFD).
std::string path_text(const fs::path& path);

void add_validated_folder(FolderRegistry& registry, const fs::path& canonical);
void add_prepared_app_dir(FolderRegistry& registry, const fs::path& canonical);
void add_prepared_worktree(FolderRegistry& registry, const fs::path& worktree,
                           PreparedWorktree entry);
// Removes a worktree's registration; false when it was not registered.
bool remove_prepared_worktree(FolderRegistry& registry, const fs::path& worktree);

bool is_validated_folder(FolderRegistry& registry, const fs::path& canonical);
bool is_prepared_app_dir(FolderRegistry& registry, const fs::path& canonical);
// The registration of a prepared worktree.
std::optional<PreparedWorktree> prepared_worktree(FolderRegistry& registry,
                                                  const fs::path& worktree);

// The canonical path of `path` when it is a validated folder or a prepared app folder.
// Errors: "bad path: <system description>" and
// "directory has not been validated as this workspace's repo".
Result<fs::path> require_validated_folder(FolderRegistry& registry, const fs::path& path);
Result<fs::path> require_validated_folder(FolderRegistry& registry, const std::string& path);

}  // namespace halvorns
