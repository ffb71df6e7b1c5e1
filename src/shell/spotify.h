// Spotify links: a reference (kind and id) read from a spotify: URI or a web player link, so a
// link can be handed to the desktop client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvorns {

struct SpotifyRef {
    std::string kind;
    std::string id;
};

// The reference a URL names; nullopt when it is not a valid one. `web_host` is the web
// player's host.
std::optional<SpotifyRef> spotify_reference(std::string_view url, std::string_view web_host);

}  // namespace halvorns
