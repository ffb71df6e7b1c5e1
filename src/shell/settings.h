// Build settings and the app URL derived from them.
#pragma once

#include <cstdint>
#include <string>

namespace halvorns {

struct Settings {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::string app_url;  // the configured text; may be invalid
    std::string production_app_url;
    std::string update_feed_url;
    std::string update_public_key;
    std::string order_public_key;
    std::string github_host;
    std::string spotify_web_host;  // the Spotify web player, recognised and used as a fallback
    int titlebar_inset = 32;
};

// The compiled-in settings.
Settings build_settings();

// The parsed app URL. `text` is the normalised URL; `origin` is scheme://host[:port] with the
// default port left out and the host lower-cased.
struct AppUrl {
    std::string text;
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;  // the effective port (default port of the scheme when not given)
    std::string origin;
};

// Parses the configured app URL; logs one line and uses the production URL when it does not parse.
AppUrl resolve_app_url(const Settings& settings);

}  // namespace halvorns
