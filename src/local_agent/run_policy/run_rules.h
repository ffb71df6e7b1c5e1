// The rules for read-only runs and for runs sent from another device.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "local_agent/run_policy/permission_mode.h"

namespace halvorns {

// A read-only run must ask before it acts: Claude Code only in "manual" or "acceptEdits", any
// other harness in anything but full access.
Status check_read_only_mode(bool is_claude, PermissionMode mode);

// A read-only run starts only in a folder this program prepared, and only while that folder
// holds no agent configuration (file, folder or link, not followed).
Status check_read_only_folder(const std::filesystem::path& folder, bool prepared_app_dir);

// A run sent from another device must be an exec run without full access.
Status check_remote_run_kind(bool exec, PermissionMode mode);

}  // namespace halvorns
