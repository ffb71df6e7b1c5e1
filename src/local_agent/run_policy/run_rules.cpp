#include "local_agent/run_policy/run_rules.h"

#include <algorithm>

#include "local_agent/workspace/agent_config.h"
#include "platform/folder_handle.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

// True when the folder directly holds an entry named like an agent's configuration. A folder
// that cannot be listed counts as holding one: the check must not pass on what it could not see.
bool holds_agent_config(const fs::path& folder) {
    auto opened = platform::FolderHandle::open(folder);
    if (!opened) return true;
    auto entries = opened->entries();
    if (!entries) return true;
    return std::any_of(entries->begin(), entries->end(),
                       [](const platform::FolderEntry& e) { return is_agent_config_name(e.name); });
}

}  // namespace

Status check_read_only_mode(bool is_claude, PermissionMode mode) {
    const bool asks = is_claude
                          ? (mode == PermissionMode::manual || mode == PermissionMode::accept_edits)
                          : mode != PermissionMode::bypass_permissions;
    if (!asks)
        return error("a read-only run must ask before it does anything (permission mode manual)");
    return ok_status();
}

Status check_read_only_folder(const fs::path& folder, bool prepared_app_dir) {
    if (!prepared_app_dir)
        return error("a read-only run starts only in a folder this app prepared for it");
    if (holds_agent_config(folder)) {
        return error(
            "this folder holds an agent's configuration - prepare it again before a read-only run");
    }
    return ok_status();
}

Status check_remote_run_kind(bool exec, PermissionMode mode) {
    if (!exec || mode == PermissionMode::bypass_permissions) {
        return error("a run sent from another device cannot run with full access");
    }
    return ok_status();
}

}  // namespace halvorns
