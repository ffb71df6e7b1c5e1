// Folder grants: the "Allow in this folder until I quit" answers given since the program
// started. Held in memory only; a grant is never removed while the program runs.
#pragma once

#include <compare>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "local_agent/run_policy/permission_mode.h"

namespace halvorns {

// One grant. Every field must match for a later run to start without asking.
struct FolderGrant {
    // The run's folder; for a worktree the program prepared, the folder that holds it, so one
    // grant covers every worktree kept side by side there.
    std::filesystem::path folder;
    std::string harness;  // display name
    bool exec = true;
    bool chrome = false;
    PermissionMode mode = PermissionMode::manual;

    auto operator<=>(const FolderGrant&) const = default;
    bool operator==(const FolderGrant&) const = default;
};

// The grant set. Its lock is held only for one lookup or one insert, never across a dialog.
class FolderGrants {
  public:
    bool contains(const FolderGrant& grant) const {
        std::lock_guard lock(mutex_);
        return grants_.contains(grant);
    }
    // Adding a grant that is already there changes nothing.
    void add(FolderGrant grant) {
        std::lock_guard lock(mutex_);
        grants_.insert(std::move(grant));
    }

  private:
    mutable std::mutex mutex_;
    std::set<FolderGrant> grants_;
};

}  // namespace halvorns
