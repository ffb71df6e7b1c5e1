// The two initialization scripts every top-level document of the main window gets before the
// page's own scripts: the capability object and the shell object.
#pragma once

#include <string>

namespace halvorns {

struct Settings;

// What this platform offers, substituted into the capability object.
struct PlatformFlags {
    bool now_playing = false;      // nowPlaying and nowPlayingOptIn
    bool notify_channel = true;    // notifyChannel
    bool badge_channel = true;     // badgeChannel
    bool native_extras = false;    // uiSound, huddleAudio, appIcon, notifyPicture, webCacheClear
    bool claude_accounts = false;  // claudeAccounts
    bool window_controls = true;   // windowControls
};

// window.__HALVORNS_DESKTOP__ = { version: '0.9.13', ... };
std::string capability_script(const Settings& settings, const PlatformFlags& flags = {});

// window.__HALVORNS_SHELL__ = { downloads: true };
std::string shell_object_script();

}  // namespace halvorns
