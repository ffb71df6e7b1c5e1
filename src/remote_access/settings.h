// Remote access settings: the switch, the shared folders, keep-awake and open-at-login, and
// their file "remote-access.json" in the app data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "remote_access/context.h"
#include "remote_access/state.h"

namespace halvorns {

// Start-up: reads "remote-access.json" (defaults when missing or unreadable), gives the computer
// a fresh device id when the stored one is not a proper one, saves at once, starts keeping the
// computer awake when on with keepAwake, and logs "remote access: on" or "remote access: off".
void restore_remote_access(RemoteAccessContext& area);

// True while remote access is on (the close button then minimizes the window).
bool remote_access_on(RemoteAccessState& state);

// True when remote access is on and `folder` (a canonical path) is one of the shared folders
// itself. A folder below a shared folder does not count.
bool is_shared_folder(RemoteAccessState& state, const std::filesystem::path& folder);

// A copy of the settings, taken under the settings lock.
RemoteSettings remote_settings(RemoteAccessState& state);
// A copy of the shared folders alone.
std::vector<SharedFolder> shared_folders(RemoteAccessState& state);

// Writes the settings to the state file (when one is known). Failures are logged as
// "remote access: could not save its state: " + the reason, and answered for callers that must
// know the change is on disk.
Status save_remote_settings(RemoteAccessState& state);

// Keeping the computer awake while on with keepAwake: starting while it runs and stopping while
// it does not do nothing.
void start_keep_awake(RemoteAccessState& state, const std::string& product_name);
void stop_keep_awake(RemoteAccessState& state);

// The file format of "remote-access.json" (two-space indentation, keys in this order:
// deviceId, on, keepAwake, openAtLogin, folders, used).
std::string remote_settings_file_text(const RemoteSettings& settings);
// Reads the file text; nullopt when it is not a valid settings file.
std::optional<RemoteSettings> parse_remote_settings(std::string_view text);

// True for "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in hexadecimal digits, other than the all-zero
// version-4 id.
bool is_proper_device_id(std::string_view id);
// A new random version-4 UUID in lower case.
std::string new_device_id();

}  // namespace halvorns
