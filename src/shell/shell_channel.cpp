/*
 * Carries out the commands the app's page gives by navigating to a channel URL. The URL's host
 * part names the action, and its path or query holds the argument. Notifications, badges and
 * themes are handled on the calling thread, while window actions and update installs are posted to
 * the workers. An unknown action does nothing.
 */
#include "shell/shell_channel.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/url.h"
#include "shell/context.h"
#include "shell/notifications.h"
#include "shell/updates.h"

namespace halvorns {
namespace {

// The last value of `key` among the query pairs, nullopt when absent.
std::optional<std::string> last_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                      std::string_view key) {
    std::optional<std::string> found;
    for (const auto& [k, v] : pairs) {
        // Later pairs overwrite earlier ones: "title=a&title=b" gives "b".
        if (k == key) found = v;
    }
    return found;
}

void window_channel_action(ShellContext& shell, const std::string& path) {
    if (path == "/minimize") {
        shell.host.window_action(WindowAction::minimize);
    } else if (path == "/maximize") {
        // The page sends one command for both directions, so the window's present state picks
        // which is meant.
        shell.host.window_action(shell.host.is_maximized() ? WindowAction::unmaximize
                                                           : WindowAction::maximize);
    } else if (path == "/close") {
        shell.host.window_action(WindowAction::close);
    }
}

}  // namespace

void run_shell_channel(ShellContext& shell, std::string_view url) {
    if (!shell.host.window_exists()) return;
    // The page now shown must be on the app's host; an address without a readable host ends the
    // call here.
    const auto page_host = url_host(shell.host.current_url());
    if (!page_host || *page_host != shell.app_url.host) return;

    const UrlPieces p = split_url(url);
    if (!p.has_authority) return;
    const std::string_view action = authority_host(p.authority);
    const std::string path(p.path);

    if (action == "update") {
        start_install_update(shell);
    } else if (action == "notify") {
        const auto pairs = url_query_pairs(url);
        notify_action(shell, last_value(pairs, "title"), last_value(pairs, "body"),
                      last_value(pairs, "url"));
    } else if (action == "badge") {
        badge_action(shell, path);
    } else if (action == "theme") {
        Theme theme;
        if (path == "/dark")
            theme = Theme::dark;
        else if (path == "/light")
            theme = Theme::light;
        else
            return;
        // "/dark?follow=system" selects the system theme, but the path must still be "/dark" or
        // "/light", since anything else has already returned.
        for (const auto& [k, v] : url_query_pairs(url)) {
            if (k == "follow" && v == "system") theme = Theme::system;
        }
        shell.host.set_theme(theme);
    } else if (action == "window") {
        // The task owns its copy of the path, as `url` is only a view that may be gone when a
        // worker runs it.
        shell.workers.post([&shell, path] { window_channel_action(shell, path); });
    }
}

}  // namespace halvorns
