/*
 * Reads URLs in two ways. http and https hosts, and whatever goes through parse_url, are parsed by
 * Boost.URL and must also pass authority_ends_cleanly; the rest is cut up by split_url, which
 * looks for delimiters and judges nothing. url_origin builds on parse_url, url_query_pairs on
 * split_url and form_decode. The pieces from split_url are views into the caller's text and must
 * not outlive it.
 */
#include "common/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "common/text.h"

namespace halvorns {
namespace {

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return 0;
}

// These are the same schemes that default_port knows. parse_url relies on that when it decides
// whether a port belongs in the origin, so change both lists together.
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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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
        auto parsed = boost::urls::parse_uri(url);
        if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
            return std::nullopt;
        }
        if (!authority_ends_cleanly(*parsed)) return std::nullopt;
        return ascii_lower(parsed->encoded_host());
    }
    const UrlPieces p = split_url(url);
    if (!p.has_authority) return std::nullopt;
    return std::string(authority_host(p.authority));
}

Result<ParsedUrl> parse_url(std::string_view text) {
    // A page address may carry a fragment; it plays no part in the origin.
    auto r = boost::urls::parse_uri(text);
    if (!r) return error(r.error().message());
    if (!authority_ends_cleanly(*r)) return error("invalid host");
    // An owning copy, because the parse result only refers to `text` and cannot be edited.
    boost::urls::url u(*r);
    u.normalize_scheme();
    ParsedUrl p;
    p.scheme = ascii_lower(u.scheme());
    if (has_origin(p.scheme)) {
        if (!u.has_authority() || u.encoded_host().empty()) return error("empty host");
        p.host = ascii_lower(u.encoded_host());
        u.set_encoded_host(p.host);
        p.port = u.has_port() && !u.port().empty() ? u.port_number() : default_port(p.scheme);
        if (u.has_port() && p.port == default_port(p.scheme)) u.remove_port();
        if (u.encoded_path().empty()) u.set_path_absolute(true);
        p.origin = p.scheme + "://" + p.host;
        if (p.port != default_port(p.scheme)) p.origin += ":" + std::to_string(p.port);
    } else if (u.has_authority()) {
        // For these schemes only the `host` field is lower-cased: `text` keeps the host as
        // written, and `origin` stays empty.
        p.host = ascii_lower(u.encoded_host());
        p.port = u.has_port() && !u.port().empty() ? u.port_number() : 0;
    }
    p.text = std::string(u.buffer());
    return p;
}

std::string url_origin(std::string_view url) {
    auto parsed = parse_url(url);
    // A failed parse and an opaque URL both give the empty text, so two empty origins do not mean
    // the same origin.
    return parsed ? parsed->origin : std::string();
}

UrlPieces split_url(std::string_view url) {
    UrlPieces p;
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

std::string_view authority_host(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // Brackets are handled before the port is cut, since an IPv6 address has colons of its own:
    // "u@[::1]:80" gives "[::1]".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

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
    // UTF-8 is judged only after all escapes are decoded, because one character may span several:
    // "%C3%A9" is a single "é".
    return utf8_lossy(out);
}

std::vector<std::pair<std::string, std::string>> url_query_pairs(std::string_view url) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const UrlPieces p = split_url(url);
    if (!p.query || p.query->empty()) return pairs;
    // Split before decoding, so that an escaped "&" or "=" stays part of its name or value. Only
    // the first "=" divides a piece: "a=x=y%26z" gives "a" and "x=y&z".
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

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

}  // namespace halvorns
