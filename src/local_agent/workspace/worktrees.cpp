#include "local_agent/workspace/worktrees.h"

#include <cstdio>
#include <system_error>

#include "common/text.h"
#include "local_agent/workspace/git.h"

namespace halvorns {
namespace {

// The reason is fixed: the platform layer only knows that no location is configured.
constexpr const char* kNoAppData = "no app data dir: the user's application data folder is unknown";

Json run_branch_failure(std::string message) {
    Json j = Json::object();
    j["ok"] = false;
    j["branch"] = nullptr;
    j["resumed"] = false;
    j["baseSha"] = nullptr;
    j["worktreePath"] = nullptr;
    j["error"] = std::move(message);
    return j;
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Deletes whatever is at `path` (a link itself, never its target); errors ignored.
void remove_everything_at(const fs::path& path) {
    std::error_code ec;
    if (exists_no_follow(path)) fs::remove_all(path, ec);
}

}  // namespace

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool is_usable_branch_name(std::string_view b) {
    if (b.empty() || b.size() > 200) return false;
    if (b.front() == '-' || b.front() == '/' || b.back() == '/' || b.ends_with(".lock")) {
        return false;
    }
    if (b.find("..") != b.npos || b.find("//") != b.npos || b.find("@{") != b.npos) return false;
    // "." would name the repository's whole worktree folder instead of one branch's folder.
    if (b == ".") return false;
    for (unsigned char c : b) {
        if (c < 33 || c > 126) return false;
        if (std::string_view("*:?[\\^~").find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool is_usable_default_branch(std::string_view b) {
    if (b.empty() || b.size() > 120 || b.front() == '-') return false;
    for (unsigned char c : b) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '.' && c != '/' && c != '_') return false;
    }
    return true;
}

fs::path worktree_location(const fs::path& app_data, const fs::path& repository,
                           std::string_view branch) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(fnv1a_64(repository.string())));
    std::string folder(branch);
    for (char& c : folder) {
        if (c == '/') c = '-';
    }
    return app_data / "worktrees" / hex / folder;
}

Json prepare_run_branch(Workspace& ws, const std::string& path, const std::string& branch,
                        const std::string& default_branch) {
    auto repo_result = require_validated_folder(ws.registry, path);
    if (!repo_result) return run_branch_failure(repo_result.error());
    const fs::path repo = *repo_result;
    if (!is_usable_branch_name(branch)) {
        return run_branch_failure("branch name is not a usable git ref");
    }
    if (!is_usable_default_branch(default_branch)) {
        return run_branch_failure("default branch name is not usable");
    }

    // Every call below stands in the repository on its own branch, one context for all of them.
    const auto repo_git = git_context(repo);
    auto fetched = run_git(repo_git, git_fetch_origin(), 120);
    if (!fetched) {
        if (!fetched.error().empty())
            return run_branch_failure("git fetch failed: " + fetched.error());
        return run_branch_failure("git fetch failed - check network and repo access");
    }

    std::string base = "origin/" + branch;
    auto base_sha = git_output(repo_git, {"rev-parse", "--verify", "--quiet", base}, 5);
    const bool resumed = base_sha.has_value();
    if (!resumed) {
        base = "origin/" + default_branch;
        base_sha = git_output(repo_git, {"rev-parse", "--verify", "--quiet", base}, 5);
    }
    if (!base_sha) return run_branch_failure("base ref " + base + " does not exist on origin");

    if (!ws.app_data) return run_branch_failure(kNoAppData);
    const fs::path location = worktree_location(*ws.app_data, repo, branch);

    // Branches such as a/b and a-b share a folder: never throw away the worktree of another
    // branch (or, should two paths ever hash alike, of another repository) still registered.
    auto existing_key = canonicalize(location);
    const fs::path key = existing_key ? *existing_key : location;
    if (auto existing = prepared_worktree(ws.registry, key)) {
        if (existing->repository != repo || existing->branch != branch) {
            return run_branch_failure("the worktree folder of branch " + branch +
                                      " is in use by branch " + existing->branch +
                                      " - remove that worktree first");
        }
    }

    // A removal that worked leaves no record behind; prune drops the record of a worktree whose
    // folder went by other means.
    if (!git_output(repo_git, {"worktree", "remove", "--force", location.string()}, 30)) {
        git_output(repo_git, {"worktree", "prune"}, 15);
    }
    remove_everything_at(location);

    std::error_code ec;
    fs::create_directories(location.parent_path(), ec);
    if (ec) return run_branch_failure("could not create worktree dir: " + ec.message());

    // The new worktree is added without its files. git reads its configuration there on the run
    // branch and in the worktree's own git folder, where conditional includes that did not apply
    // in the repository may ("onbranch:", "gitdir:"), so its files are checked out only under a
    // listing made there. The checkout puts the branch on the commit found above, so that commit
    // is the one answered even if a fetch moved the base in between.
    if (!git_output(
            repo_git,
            {"worktree", "add", "--force", "--no-checkout", "-B", branch, location.string(), base},
            60)) {
        return run_branch_failure("git worktree add failed");
    }
    const auto worktree_git = git_context(location);
    if (!git_output(worktree_git,
                    {"reset", "--hard", "--no-recurse-submodules", "--quiet", *base_sha}, 60)) {
        git_output(repo_git, {"worktree", "remove", "--force", location.string()}, 30);
        remove_everything_at(location);
        return run_branch_failure("git worktree add failed");
    }
    auto canonical = canonicalize(location);
    const fs::path worktree = canonical ? *canonical : location;
    add_validated_folder(ws.registry, worktree);
    add_prepared_worktree(ws.registry, worktree, PreparedWorktree{repo, branch});

    Json j = Json::object();
    j["ok"] = true;
    j["branch"] = branch;
    j["resumed"] = resumed;
    j["baseSha"] = *base_sha;
    j["worktreePath"] = path_text(worktree);
    j["error"] = nullptr;
    return j;
}

Result<Json> remove_worktree(Workspace& ws, const std::string& repo_path,
                             const std::string& worktree_path) {
    const fs::path repo = HV_TRY(require_validated_folder(ws.registry, repo_path));
    auto worktree = canonicalize(worktree_path);
    if (!worktree || !prepared_worktree(ws.registry, *worktree)) {
        return error("not a prepared worktree");
    }
    // git gets the canonical path: a relative path from the page would be read by git against
    // the repository instead of the folder that was checked.
    const auto repo_git = git_context(repo);
    git_output(repo_git, {"worktree", "remove", "--force", worktree->string()}, 30);
    git_output(repo_git, {"worktree", "prune"}, 15);
    remove_everything_at(*worktree);
    remove_prepared_worktree(ws.registry, *worktree);
    return Json(nullptr);
}

}  // namespace halvorns
