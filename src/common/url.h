// URLs as the shell reads them: the scheme, the host, the web origin, the query pairs and the
// pieces of the shell's own and other non-web URLs. Web URLs are parsed strictly; anything a
// browser might read differently answers "no host" or "no origin".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace halvorns {

// The scheme of a URL, lower-cased; empty when the text does not start with a valid scheme.
std::string url_scheme(std::string_view url);

// The host of a URL as written (lower-cased for http and https); nullopt when it has none or
// does not parse.
std::optional<std::string> url_host(std::string_view url);

// An absolute URL normalised: scheme and host lower-cased, a default port dropped, an empty web
// path made "/". `origin` is scheme://host[:port] for schemes that have one, else empty; `port`
// is the effective port (the scheme's default when none is given).
struct ParsedUrl {
    std::string text;
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string origin;
};
Result<ParsedUrl> parse_url(std::string_view text);

// The web origin (scheme://host[:port], default ports dropped, host lower-cased) of a URL, or the
// empty text when it has none (opaque URLs such as data: or about:).
std::string url_origin(std::string_view url);

// The pieces of a hierarchical URL, split without judging the characters in them; enough for
// the shell's own scheme and Spotify URIs. The fragment is dropped.
struct UrlPieces {
    bool has_authority = false;
    std::string_view authority;  // empty when there is none
    std::string_view path;
    std::optional<std::string_view> query;
};
UrlPieces split_url(std::string_view url);

// The host part of an authority: without user information and port ("[...]" kept for IPv6).
std::string_view authority_host(std::string_view authority);

// True for a host (lower-cased, as a URL parser gives it) that names this computer's loopback
// interface: "localhost", an IPv4 address 127.x.x.x, or ::1 with or without its brackets.
bool is_loopback_host(std::string_view host);

// application/x-www-form-urlencoded decoding ("+" is a space, percent escapes decoded); a "%"
// not followed by two hex digits stays as is; invalid UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view text);

// Form-decoded query pairs of a URL, in order; a piece without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> url_query_pairs(std::string_view url);

}  // namespace halvorns
