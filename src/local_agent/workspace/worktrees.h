// Run branches and worktrees: a separate git worktree per repository and branch, kept under the
// app data folder, so a run never touches the user's own checkout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "local_agent/workspace/folders.h"

namespace halvorns {

// FNV-1a, 64 bits (offset basis 0xcbf29ce484222325, prime 0x100000001b3), over the bytes of the
// text. Names the worktree folder of a repository: it must never change between versions.
std::uint64_t fnv1a_64(std::string_view bytes);

// The rules a run's branch name must follow (1-200 printable ASCII bytes, no "..", "//", "@{",
// no leading "-" or "/", no trailing "/" or ".lock", none of * : ? [ \ ^ ~, and not ".").
bool is_usable_branch_name(std::string_view branch);
// The rules for the origin's default branch (1-120 bytes of letters, digits, - . / _; no leading
// -).
bool is_usable_default_branch(std::string_view branch);

// <app data>/worktrees/<16 hex digits of fnv1a_64(repository path)>/<branch, "/" -> "-">.
std::filesystem::path worktree_location(const std::filesystem::path& app_data,
                                        const std::filesystem::path& repository,
                                        std::string_view branch);

// The prepare_run_branch command: a RunBranch record; never fails.
Json prepare_run_branch(Workspace& ws, const std::string& path, const std::string& branch,
                        const std::string& default_branch);

// The remove_worktree command.
Result<Json> remove_worktree(Workspace& ws, const std::string& repo_path,
                             const std::string& worktree_path);

}  // namespace halvorns
