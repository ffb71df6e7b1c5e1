/*
 * Builds two one-line scripts that each set a window global the page can read to learn what the
 * shell offers. Values come from the settings and the platform flags; the capabilities written as
 * plain true do not depend on either.
 */
#include "shell/page_scripts.h"

#include "shell/settings.h"

namespace halvorns {
namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string capability_script(const Settings& settings, const PlatformFlags& flags) {
    // One flag feeds several properties: now_playing sets two and native_extras five, so those
    // cannot differ within a group.
    const std::string now_playing = flag(flags.now_playing);
    const std::string extras = flag(flags.native_extras);
    // The version goes between single quotes unescaped, so it must hold no quote, backslash or
    // line break.
    return "window.__HALVORNS_DESKTOP__ = { version: '" + settings.version +
           "', themeChannel: true, nowPlaying: " + now_playing +
           ", nowPlayingOptIn: " + now_playing +
           ", localAgent: true, localApps: true, notifyChannel: " + flag(flags.notify_channel) +
           ", badgeChannel: " + flag(flags.badge_channel) +
           ", titlebarInset: " + std::to_string(settings.titlebar_inset) +
           ", newWindow: true, harnesses: true, harnessRuns: true, targetBranch: true, "
           "builderEnv: true, systemTheme: true, downloads: true, halvornsMcp: true, ollama: "
           "true, execPolicy: true, remoteAccess: true, chromeRuns: true, uiSound: " +
           extras + ", huddleAudio: " + extras + ", appIcon: " + extras +
           ", notifyPicture: " + extras + ", webCacheClear: " + extras +
           ", claudeAccounts: " + flag(flags.claude_accounts) +
           ", wholeGifs: true, windowControls: " + flag(flags.window_controls) + " };";
}

std::string shell_object_script() {
    return "window.__HALVORNS_SHELL__ = { downloads: true };";
}

}  // namespace halvorns
