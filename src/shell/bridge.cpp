// Navigation rules, the shell channel, deep links, the reload menu, page-load handling and the
// window events. Both hosts call these on their main thread.
#include "shell/bridge.h"

#include <boost/url/parse.hpp>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "local_agent/runs.h"
#include "remote_access/settings.h"
#include "shell/app.h"
#include "shell/events.h"
#include "shell/notifications.h"
#include "shell/updates.h"

namespace halvorns {

const char* const kReloadScript =
    "if (window.__HALVORNS_RELOAD_GUARD__) { window.dispatchEvent(new "
    "CustomEvent('halvorns:menu-reload')); } else { window.location.reload(); }";

namespace {

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The pieces of a hierarchical URL, split without judging the characters in them; used for the
// shell's own scheme and Spotify URIs, which need no more than this.
struct Pieces {
    std::string_view authority;  // empty when there is none
    bool has_authority = false;
    std::string_view path;
    std::optional<std::string_view> query;
};

Pieces split_after_scheme(std::string_view url) {
    Pieces p;
    const auto colon = url.find(':');
    std::string_view rest = colon == std::string_view::npos ? url : url.substr(colon + 1);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        p.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    if (starts_with(rest, "//")) {
        p.has_authority = true;
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        p.authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    p.path = rest;
    return p;
}

std::string_view host_of_authority(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded decoding; a "%" not followed by two hex digits stays as is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return utf8_lossy(out);
}

bool is_web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

bool valid_spotify_ref(std::string_view kind, std::string_view id) {
    static constexpr std::string_view kKinds[] = {"show",   "track",   "album",
                                                  "artist", "episode", "playlist"};
    bool kind_ok = false;
    for (std::string_view k : kKinds) kind_ok = kind_ok || k == kind;
    if (!kind_ok || id.size() < 16 || id.size() > 32) return false;
    for (char c : id) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? text.npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// The last value of `key` among the query pairs, nullopt when absent.
std::optional<std::string> last_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                      std::string_view key) {
    std::optional<std::string> found;
    for (const auto& [k, v] : pairs) {
        if (k == key) found = v;
    }
    return found;
}

void raise_window(App& app) {
    if (!app.host.window_exists()) return;
    app.host.window_action(WindowAction::show);
    app.host.window_action(WindowAction::unminimize);
    app.host.window_action(WindowAction::focus);
}

void window_channel_action(App& app, const std::string& path) {
    if (path == "/minimize") {
        app.host.window_action(WindowAction::minimize);
    } else if (path == "/maximize") {
        app.host.window_action(app.host.is_maximized() ? WindowAction::unmaximize
                                                       : WindowAction::maximize);
    } else if (path == "/close") {
        app.host.window_action(WindowAction::close);
    }
}

}  // namespace

std::string url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(url[i], i == 0)) return {};
    }
    return ascii_lower(url.substr(0, colon));
}

std::optional<std::string> url_host(std::string_view url) {
    const std::string scheme = url_scheme(url);
    if (scheme.empty()) return std::nullopt;
    if (is_web_scheme(scheme)) {
        // Web URLs are parsed strictly: anything a browser might read differently is refused.
        auto parsed = boost::urls::parse_uri(url);
        if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
            return std::nullopt;
        }
        // The parser reads "127.0.0.1.example.com" as the address 127.0.0.1 followed by a path
        // that does not begin with "/": not a host this shell may trust as that address.
        const std::string_view path = parsed->encoded_path();
        if (!path.empty() && path.front() != '/') return std::nullopt;
        return ascii_lower(parsed->encoded_host());
    }
    const Pieces p = split_after_scheme(url);
    if (!p.has_authority) return std::nullopt;
    return std::string(host_of_authority(p.authority));
}

std::vector<std::pair<std::string, std::string>> url_query_pairs(std::string_view url) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const Pieces p = split_after_scheme(url);
    if (!p.query || p.query->empty()) return pairs;
    for (std::string_view piece : split(*p.query, '&')) {
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(form_decode(piece), std::string());
        } else {
            pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
        }
    }
    return pairs;
}

std::optional<SpotifyRef> spotify_reference(std::string_view url, std::string_view web_host) {
    const std::string scheme = url_scheme(url);
    if (scheme == "spotify") {
        const Pieces p = split_after_scheme(url);
        if (p.has_authority) return std::nullopt;
        const auto parts = split(p.path, ':');
        if (parts.size() != 2 || !valid_spotify_ref(parts[0], parts[1])) return std::nullopt;
        return SpotifyRef{std::string(parts[0]), std::string(parts[1])};
    }
    if (scheme != "https") return std::nullopt;
    const auto host = url_host(url);
    if (!host || *host != ascii_lower(web_host)) return std::nullopt;
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::nullopt;
    std::vector<std::string_view> segments;
    for (std::string_view s : split(parsed->encoded_path(), '/')) {
        if (!s.empty()) segments.push_back(s);
    }
    std::size_t first = 0;
    if (!segments.empty() && starts_with(segments[0], "intl-")) first = 1;
    if (segments.size() < first + 2) return std::nullopt;
    if (!valid_spotify_ref(segments[first], segments[first + 1])) return std::nullopt;
    return SpotifyRef{std::string(segments[first]), std::string(segments[first + 1])};
}

void open_outside(App& app, std::string_view url) {
    if (auto ref = spotify_reference(url, app.settings.spotify_web_host)) {
        if (!app.host.open_url("spotify:" + ref->kind + ":" + ref->id)) {
            shell_log("spotify: no desktop client, opening the web player (T-1062)");
            app.host.open_url("https://" + app.settings.spotify_web_host + "/" + ref->kind + "/" +
                              ref->id);
        }
        return;
    }
    const std::string scheme = url_scheme(url);
    if (is_web_scheme(scheme) || scheme == "mailto") app.host.open_url(std::string(url));
}

void run_shell_channel(App& app, std::string_view url) {
    if (!app.host.window_exists()) return;
    const auto page_host = url_host(app.host.current_url());
    if (!page_host || *page_host != app.app_url.host) return;

    const Pieces p = split_after_scheme(url);
    if (!p.has_authority) return;
    const std::string_view action = host_of_authority(p.authority);
    const std::string path(p.path);

    if (action == "update") {
        start_install_update(app);
    } else if (action == "notify") {
        const auto pairs = url_query_pairs(url);
        notify_action(app, last_value(pairs, "title"), last_value(pairs, "body"),
                      last_value(pairs, "url"));
    } else if (action == "badge") {
        badge_action(app, path);
    } else if (action == "theme") {
        Theme theme;
        if (path == "/dark")
            theme = Theme::dark;
        else if (path == "/light")
            theme = Theme::light;
        else
            return;
        for (const auto& [k, v] : url_query_pairs(url)) {
            if (k == "follow" && v == "system") theme = Theme::system;
        }
        app.host.set_theme(theme);
    } else if (action == "window") {
        app.workers.post([&app, path] { window_channel_action(app, path); });
    }
}

Decision on_navigate(App& app, const std::string& url) {
    const std::string scheme = url_scheme(url);
    if (scheme == "halvorns") {
        run_shell_channel(app, url);
        return Decision::deny;
    }
    if (scheme == "data" || scheme == "blob" || scheme == "about") return Decision::allow;
    if (is_web_scheme(scheme)) {
        const auto host = url_host(url);
        if (host && *host == app.app_url.host) return Decision::allow;
    }
    open_outside(app, url);
    return Decision::deny;
}

Decision on_new_window(App& app, const std::string& url) {
    open_outside(app, url);
    return Decision::deny;
}

void on_page_load(App& app, PageLoad state, const std::string&) {
    if (state == PageLoad::started) {
        services_page_started(app);
        stop_all_runs(app);
        // Huddle audio has nothing to end on this platform.
        return;
    }
    shell_log("main document loaded");
    services_page_finished(app);
}

void on_deep_link(App& app, const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    const std::string& url = urls.front();
    if (url_scheme(url) != "halvorns") return;
    const Pieces p = split_after_scheme(url);
    if (!p.has_authority || host_of_authority(p.authority) != "auth" || p.path != "/callback") {
        return;
    }
    if (!app.host.window_exists()) return;
    std::string target = app.app_url.origin + "/auth/callback";
    if (p.query) target += "?" + std::string(*p.query);
    app.host.eval_script("window.location.replace(" + dump_json(Json(utf8_lossy(target))) + ");");
    raise_window(app);
}

void on_second_launch(App& app, const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (const std::string& arg : args) {
        if (url_scheme(arg) == "halvorns") links.push_back(arg);
    }
    if (!links.empty()) on_deep_link(app, links);
    raise_window(app);
}

void on_menu(App& app, const std::string& item) {
    if (item == "reload" && app.host.window_exists()) app.host.eval_script(kReloadScript);
}

void on_focus(App& app) {
    update_focus_trigger(app);
}

CloseDecision on_close_requested(App& app) {
    // While remote access is on the shell keeps serving the other devices: minimize instead.
    if (remote_access_on(app.remote)) {
        app.host.window_action(WindowAction::minimize);
        return CloseDecision::minimize;
    }
    return CloseDecision::close;
}

void on_destroyed(App& app) {
    stop_all_runs(app);
    // Huddle audio has nothing to end on this platform.
}

}  // namespace halvorns
