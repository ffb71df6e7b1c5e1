/*
 * Keeps the sets and the map of known folders and answers whether a path may be used. Each insert,
 * lookup and removal turns its path into a key with the same platform call, so an entry is found
 * again only while all of them do so. The add functions do not canonicalize or check that a folder
 * exists; callers pass a path that has already been resolved. Commands then come in through
 * require_validated_folder, which resolves the path itself.
 */
#include "local_agent/workspace/registry.h"

#include "common/text.h"
#include "common/utf8_path.h"
#include "platform/files.h"

namespace halvorns {

Result<fs::path> canonicalize(const fs::path& path) {
    return platform::canonical_path(path);
}

Result<fs::path> canonicalize(const std::string& path) {
    return canonicalize(path_from_utf8(path));
}

std::string path_text(const fs::path& path) {
    return utf8_lossy(path_to_utf8(path));
}

void add_validated_folder(FolderRegistry& registry, const fs::path& canonical) {
    std::lock_guard lock(registry.validated_lock);
    registry.validated_folders.insert(platform::canonical_path_key(canonical));
}

void add_prepared_app_dir(FolderRegistry& registry, const fs::path& canonical) {
    std::lock_guard lock(registry.app_dirs_lock);
    registry.prepared_app_dirs.insert(platform::canonical_path_key(canonical));
}

void add_prepared_worktree(FolderRegistry& registry, const fs::path& worktree,
                           PreparedWorktree entry) {
    std::lock_guard lock(registry.worktrees_lock);
    // Assignment replaces an earlier entry, so a folder registered again under another branch
    // answers the newer one.
    registry.prepared_worktrees[platform::canonical_path_key(worktree)] = std::move(entry);
}

bool remove_prepared_worktree(FolderRegistry& registry, const fs::path& worktree) {
    std::lock_guard lock(registry.worktrees_lock);
    // Only the worktree entry goes; the folder's entry among the validated folders stays.
    return registry.prepared_worktrees.erase(platform::canonical_path_key(worktree)) > 0;
}

bool is_validated_folder(FolderRegistry& registry, const fs::path& canonical) {
    std::lock_guard lock(registry.validated_lock);
    return registry.validated_folders.count(platform::canonical_path_key(canonical)) > 0;
}

bool is_prepared_app_dir(FolderRegistry& registry, const fs::path& canonical) {
    std::lock_guard lock(registry.app_dirs_lock);
    return registry.prepared_app_dirs.count(platform::canonical_path_key(canonical)) > 0;
}

std::optional<PreparedWorktree> prepared_worktree(FolderRegistry& registry,
                                                  const fs::path& worktree) {
    std::lock_guard lock(registry.worktrees_lock);
    auto it = registry.prepared_worktrees.find(platform::canonical_path_key(worktree));
    if (it == registry.prepared_worktrees.end()) return std::nullopt;
    // Returns a copy made under the lock, so it stays usable if another thread then removes the
    // entry.
    return it->second;
}

Result<fs::path> require_validated_folder(FolderRegistry& registry, const fs::path& path) {
    fs::path canonical = HV_TRY_CONTEXT("bad path", canonicalize(path));
    // The two locks are taken in turn, never together. The worktree map is not asked: a worktree
    // passes because prepare_run_branch also adds it as validated.
    if (is_validated_folder(registry, canonical) || is_prepared_app_dir(registry, canonical)) {
        return canonical;
    }
    return error("directory has not been validated as this workspace's repo");
}

Result<fs::path> require_validated_folder(FolderRegistry& registry, const std::string& path) {
    return require_validated_folder(registry, path_from_utf8(path));
}

}  // namespace halvorns
