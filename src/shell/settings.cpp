#include "shell/settings.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdlib>

#include "build_settings.h"
#include "common/log.h"
#include "common/text.h"
#include "shell/panic.h"

namespace halvorns {
namespace {

std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return 0;
}

bool has_origin(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp";
}

// After an authority the path is empty or begins with "/". The URL parser reads a host that
// only begins like an IPv4 address ("127.0.0.1.example.com") as that address and leaves the rest
// in the path; such an address must not count as that host.
bool authority_ends_cleanly(boost::urls::url_view url) {
    const std::string_view path = url.encoded_path();
    return !url.has_authority() || path.empty() || path.front() == '/';
}

struct Parsed {
    std::string text, scheme, host, origin;
    std::uint16_t port = 0;
};

std::optional<Parsed> parse_absolute(std::string_view text, std::string* error_text) {
    // A page address may carry a fragment; it plays no part in the origin.
    auto r = boost::urls::parse_uri(text);
    if (!r) {
        if (error_text) *error_text = r.error().message();
        return std::nullopt;
    }
    if (!authority_ends_cleanly(*r)) {
        if (error_text) *error_text = "invalid host";
        return std::nullopt;
    }
    boost::urls::url u(*r);
    u.normalize_scheme();
    Parsed p;
    p.scheme = ascii_lower(u.scheme());
    if (has_origin(p.scheme)) {
        if (!u.has_authority() || u.encoded_host().empty()) {
            if (error_text) *error_text = "empty host";
            return std::nullopt;
        }
        p.host = ascii_lower(u.encoded_host());
        u.set_encoded_host(p.host);
        p.port = u.has_port() && !u.port().empty() ? u.port_number() : default_port(p.scheme);
        if (u.has_port() && p.port == default_port(p.scheme)) u.remove_port();
        if (u.encoded_path().empty()) u.set_encoded_path("/");
        p.origin = p.scheme + "://" + p.host;
        if (p.port != default_port(p.scheme)) p.origin += ":" + std::to_string(p.port);
    } else if (u.has_authority()) {
        p.host = ascii_lower(u.encoded_host());
        p.port = u.has_port() && !u.port().empty() ? u.port_number() : 0;
    }
    p.text = std::string(u.buffer());
    return p;
}

}  // namespace

Settings build_settings() {
    Settings s;
    s.product_name = build::kProductName;
    s.identifier = build::kIdentifier;
    s.version = build::kVersion;
    s.app_url = build::kAppUrl;
    s.production_app_url = build::kProductionAppUrl;
    s.update_feed_url = build::kUpdateFeedUrl;
    s.update_public_key = build::kUpdatePublicKey;
    s.order_public_key = build::kOrderPublicKey;
    s.github_host = build::kGithubHost;
    s.spotify_web_host = build::kSpotifyWebHost;
    s.titlebar_inset = build::kTitlebarInset;
    return s;
}

AppUrl resolve_app_url(const Settings& settings) {
    std::string why;
    auto parsed = parse_absolute(settings.app_url, &why);
    if (!parsed) {
        shell_log("HALVORNS_APP_URL " + settings.app_url + " is not a valid URL (" + why +
                  "); using " + settings.production_app_url);
        parsed = parse_absolute(settings.production_app_url, nullptr);
        if (!parsed) panic("the hard-coded production URL is a valid URL");
    }
    return AppUrl{parsed->text, parsed->scheme, parsed->host, parsed->port, parsed->origin};
}

std::string url_origin(std::string_view url) {
    auto parsed = parse_absolute(url, nullptr);
    return parsed ? parsed->origin : std::string();
}

}  // namespace halvorns
