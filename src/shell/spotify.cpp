/*
 * Reads a kind and an id out of either link form and returns copies of them, so the result does
 * not depend on the caller's URL text. The scheme picks the form, and both forms end in the same
 * check of kind and id.
 */
#include "shell/spotify.h"

#include <boost/url/parse.hpp>
#include <vector>

#include "common/text.h"
#include "common/url.h"

namespace halvorns {
namespace {

bool valid_spotify_ref(std::string_view kind, std::string_view id) {
    static constexpr std::string_view kKinds[] = {"show",   "track",   "album",
                                                  "artist", "episode", "playlist"};
    bool kind_ok = false;
    for (std::string_view k : kKinds) kind_ok = kind_ok || k == kind;
    // The length bounds are inclusive: 16 and 32 characters pass, 15 and 33 do not.
    if (!kind_ok || id.size() < 16 || id.size() > 32) return false;
    for (char c : id) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

}  // namespace

std::optional<SpotifyRef> spotify_reference(std::string_view url, std::string_view web_host) {
    const std::string scheme = url_scheme(url);
    if (scheme == "spotify") {
        const UrlPieces p = split_url(url);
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
        // Dropping empty segments lets leading, doubled and trailing slashes through.
        if (!s.empty()) segments.push_back(s);
    }
    std::size_t first = 0;
    // A locale prefix is skipped: "/intl-de/track/ID" has three segments, so the kind is read at
    // index 1 and the id at 2. Segments after the id are ignored.
    if (!segments.empty() && starts_with(segments[0], "intl-")) first = 1;
    if (segments.size() < first + 2) return std::nullopt;
    if (!valid_spotify_ref(segments[first], segments[first + 1])) return std::nullopt;
    return SpotifyRef{std::string(segments[first]), std::string(segments[first + 1])};
}

}  // namespace halvorns
