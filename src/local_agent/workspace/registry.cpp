#include "local_agent/workspace/registry.h"

#include <system_error>

#include "common/text.h"
#include "common/utf8_path.h"

namespace halvorns {

Result<fs::path> canonicalize(const fs::path& path) {
    if (path.empty())
        return error(std::make_error_code(std::errc::no_such_file_or_directory).message());
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return error(ec.message());
    return canonical;
}

Result<fs::path> canonicalize(const std::string& path) {
    return canonicalize(path_from_utf8(path));
}

std::string path_text(const fs::path& path) {
    return utf8_lossy(path_to_utf8(path));
}

void add_validated_folder(FolderRegistry& registry, const fs::path& canonical) {
    std::lock_guard lock(registry.validated_lock);
    registry.validated_folders.insert(canonical);
}

void add_prepared_app_dir(FolderRegistry& registry, const fs::path& canonical) {
    std::lock_guard lock(registry.app_dirs_lock);
    registry.prepared_app_dirs.insert(canonical);
}

void add_prepared_worktree(FolderRegistry& registry, const fs::path& worktree,
                           PreparedWorktree entry) {
    std::lock_guard lock(registry.worktrees_lock);
    registry.prepared_worktrees[worktree] = std::move(entry);
}

bool remove_prepared_worktree(FolderRegistry& registry, const fs::path& worktree) {
    std::lock_guard lock(registry.worktrees_lock);
    return registry.prepared_worktrees.erase(worktree) > 0;
}

bool is_validated_folder(FolderRegistry& registry, const fs::path& canonical) {
    std::lock_guard lock(registry.validated_lock);
    return registry.validated_folders.count(canonical) > 0;
}

bool is_prepared_app_dir(FolderRegistry& registry, const fs::path& canonical) {
    std::lock_guard lock(registry.app_dirs_lock);
    return registry.prepared_app_dirs.count(canonical) > 0;
}

std::optional<PreparedWorktree> prepared_worktree(FolderRegistry& registry,
                                                  const fs::path& worktree) {
    std::lock_guard lock(registry.worktrees_lock);
    auto it = registry.prepared_worktrees.find(worktree);
    if (it == registry.prepared_worktrees.end()) return std::nullopt;
    return it->second;
}

Result<fs::path> require_validated_folder(FolderRegistry& registry, const fs::path& path) {
    auto canonical = canonicalize(path);
    if (!canonical) return error("bad path: " + canonical.error());
    if (is_validated_folder(registry, *canonical) || is_prepared_app_dir(registry, *canonical)) {
        return *canonical;
    }
    return error("directory has not been validated as this workspace's repo");
}

Result<fs::path> require_validated_folder(FolderRegistry& registry, const std::string& path) {
    return require_validated_folder(registry, path_from_utf8(path));
}

}  // namespace halvorns
