// Notifications (toasts with a click link) and the window's badge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvorns {

struct ShellContext;
struct AppUrl;

// A click link is a same-origin path: begins with one "/", no backslash, no control character,
// and resolved against the app URL it keeps the app's origin.
bool is_accepted_click_link(const AppUrl& app_url, std::string_view link);

// The script that hands a clicked link to the page (or parks it for a page not yet ready).
std::string notify_click_script(std::string_view link);

// Shows one notification: title cut to 120 characters, body to 500; a click brings the window
// forward and delivers `link` to the page. Never fails towards the caller.
void post_toast(ShellContext& shell, std::string_view title, std::string_view body,
                const std::optional<std::string>& link);

// "Started from <device>" after a run ordered by another device has started; no link.
void post_started_from_toast(ShellContext& shell, const std::optional<std::string>& device_name,
                             std::string_view body);

// The shell channel's "notify" action with its decoded query values (last occurrence of each
// key; nullopt when absent). The link is checked here; an empty or missing title shows nothing.
void notify_action(ShellContext& shell, const std::optional<std::string>& title,
                   const std::optional<std::string>& body, const std::optional<std::string>& url);

// The shell channel's "badge" action with the channel URL's path (for example "/7").
void badge_action(ShellContext& shell, std::string_view path);

// The count the badge shows now (0 when there is none), for the launcher-entry count.
std::int64_t badge_count(const ShellContext& shell);

// The log line for an overlay that could not be set or removed; the host writes it with
// badge_count(shell) and its error text: "badge N failed: ERROR", N clamped to 0 ... 999.
std::string badge_failure_line(std::int64_t count, std::string_view error_text);

// Page-load "started" of the main window: clears the page-loaded flag.
void services_page_started(ShellContext& shell);
// Page-load "finished": sets the page-loaded flag, re-announces a pending update and delivers a
// pending notification click recorded at most 119 seconds earlier (an older one is dropped).
// The caller logs "main document loaded" first.
void services_page_finished(ShellContext& shell);

}  // namespace halvorns
