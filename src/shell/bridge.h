// The page bridge rules shared by both hosts: which navigations stay in the window, how URLs
// leave it, the shell channel ("halvorns:" URLs), the sign-in deep link and the reload script.
// The host-facing entry points are in shell/events.h; this header holds what other areas use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorns {

struct App;
struct Settings;

// Hands a URL to the right outside program: a Spotify reference to the desktop client (the web
// player when that fails), http, https and mailto to the system opener; anything else is dropped.
// Never fails towards the caller; safe from any thread.
void open_outside(App& app, std::string_view url);

// The scheme of a URL, lower-cased; empty when the text does not start with a valid scheme.
std::string url_scheme(std::string_view url);

// The host of a URL as written (lower-cased for http and https); nullopt when it has none or
// does not parse.
std::optional<std::string> url_host(std::string_view url);

// Form-decoded query pairs of a URL ("+" is a space, percent escapes decoded), in order.
std::vector<std::pair<std::string, std::string>> url_query_pairs(std::string_view url);

// A Spotify reference (kind, id) taken from a spotify: URI or a web player link; nullopt when the
// URL is not a valid reference.
struct SpotifyRef {
    std::string kind;
    std::string id;
};
std::optional<SpotifyRef> spotify_reference(std::string_view url, std::string_view web_host);

// Runs the shell channel for a navigation to `url` (scheme "halvorns"), only while the main
// window shows a page of the app host.
void run_shell_channel(App& app, std::string_view url);

// The reload script evaluated for the "reload" menu item (and the native Ctrl+R).
extern const char* const kReloadScript;

}  // namespace halvorns
