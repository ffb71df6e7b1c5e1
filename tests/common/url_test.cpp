// The URL toolkit: schemes, hosts and origins read the way a browser would or not at all, the
// pieces of non-web URLs, and form decoding of query pairs.
#include "common/url.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace halvorns {
namespace {

// An empty answer means there is no scheme. Characters such as "+" may follow the first letter,
// but a space before the colon rules the scheme out.
TEST(Url, SchemeIsLowerCasedAndMustStartWithALetter) {
    EXPECT_EQ(url_scheme("HTTPS://x"), "https");
    EXPECT_EQ(url_scheme("web+app:x"), "web+app");
    EXPECT_EQ(url_scheme("1http://x"), "");
    EXPECT_EQ(url_scheme("no scheme"), "");
    EXPECT_EQ(url_scheme(":x"), "");
    EXPECT_EQ(url_scheme("a b:x"), "");
}

TEST(Url, HostOfWebUrlsIsReadStrictly) {
    EXPECT_EQ(url_host("https://App.Example:80/x"), "app.example");
    EXPECT_EQ(url_host("https://user@app.example/"), "app.example");
    // Browsers read a backslash in a web URL as a slash, so they would go to "bad" where a simpler
    // reader sees "host". The answer is no host at all.
    EXPECT_EQ(url_host("https://bad\\@host/"), std::nullopt);
    EXPECT_EQ(url_host("https:///no-host"), std::nullopt);
    EXPECT_EQ(url_host("data:text/plain,x"), std::nullopt);
    EXPECT_EQ(url_host("http://127.0.0.1.evil.example/f"), std::nullopt);
    EXPECT_EQ(url_host("http://127.0.0.1/f#top"), "127.0.0.1");
    // Other schemes keep the host as written, without user information or port.
    EXPECT_EQ(url_host("halvorns://Notify?x"), "Notify");
    EXPECT_EQ(url_host("halvorns://me@badge:9/3"), "badge");
    // Without "//" there is no authority, and so no host to report.
    EXPECT_EQ(url_host("spotify:track:x"), std::nullopt);
}

// A port is dropped only when it is the default of its own scheme: 443 goes for https and wss,
// 8080 stays for http. URLs without an origin, and texts that are no URL, give an empty string.
TEST(Url, OriginDropsDefaultPortsAndOpaqueUrlsHaveNone) {
    EXPECT_EQ(url_origin("https://App.Example:443/x?q#frag"), "https://app.example");
    EXPECT_EQ(url_origin("http://app.example:8080"), "http://app.example:8080");
    EXPECT_EQ(url_origin("wss://app.example:443/socket"), "wss://app.example");
    EXPECT_EQ(url_origin("http://127.0.0.1.evil.example/f"), "");
    EXPECT_EQ(url_origin("data:text/plain,x"), "");
    EXPECT_EQ(url_origin("about:blank"), "");
    EXPECT_EQ(url_origin("not a url"), "");
}

TEST(Url, ParseNormalisesOrSaysWhy) {
    auto parsed = parse_url("HTTPS://App.Example:443/home");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->text, "https://app.example/home");
    EXPECT_EQ(parsed->scheme, "https");
    EXPECT_EQ(parsed->host, "app.example");
    // The port field still holds 443 although the text and the origin leave it out.
    EXPECT_EQ(parsed->port, 443);
    EXPECT_EQ(parsed->origin, "https://app.example");
    // An address without a path gets the root path, nothing more.
    for (auto [in, out] : {std::pair{"https://App.Example", "https://app.example/"},
                           std::pair{"http://h:8080?x=1#f", "http://h:8080/?x=1#f"}}) {
        auto bare = parse_url(in);
        ASSERT_TRUE(bare) << bare.error();
        EXPECT_EQ(bare->text, out);
    }
    EXPECT_EQ(parse_url("https:///x").error(), "empty host");
    EXPECT_EQ(parse_url("http://127.0.0.1.evil.example/").error(), "invalid host");
    EXPECT_FALSE(parse_url("no scheme"));
}

// The authority is what stands between "//" and the next slash, and the path keeps its leading
// slash. Without "//" everything after the scheme's colon is path. The fragment goes into none of
// the pieces checked here, and a missing query is nullopt.
TEST(Url, NonWebUrlsSplitIntoAuthorityPathAndQuery) {
    UrlPieces p = split_url("halvorns://auth/callback?code=1#frag");
    EXPECT_TRUE(p.has_authority);
    EXPECT_EQ(p.authority, "auth");
    EXPECT_EQ(p.path, "/callback");
    EXPECT_EQ(p.query, "code=1");
    p = split_url("spotify:track:abc");
    EXPECT_FALSE(p.has_authority);
    EXPECT_EQ(p.path, "track:abc");
    EXPECT_EQ(p.query, std::nullopt);
    // The colons inside the brackets belong to the IPv6 address; only the one after "]" starts the
    // port.
    EXPECT_EQ(authority_host("user:pw@[::1]:80"), "[::1]");
    EXPECT_EQ(authority_host("host:80"), "host");
}

TEST(Url, QueryPairsAreFormDecodedInOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Repeated names stay as separate pairs in their order. Splitting comes before decoding, so
    // the "%26" in the body turns into "&" without starting a new pair. A name without "=" gets an
    // empty value, and "%zz" stays as written because it is no hex escape.
    EXPECT_EQ(url_query_pairs("halvorns://notify?title=Hi+there&body=a%26b&title=%E2%9C%93&flag&"
                              "bad=%zz#frag"),
              (Pairs{{"title", "Hi there"},
                     {"body", "a&b"},
                     {"title", "\xE2\x9C\x93"},
                     {"flag", ""},
                     {"bad", "%zz"}}));
    EXPECT_EQ(url_query_pairs("halvorns://notify"), Pairs{});
    // Empty pieces between the separators yield no pairs.
    EXPECT_EQ(url_query_pairs("halvorns://notify?&&"), Pairs{});
    // A percent escape that is not UTF-8 is replaced, never passed on as raw bytes.
    EXPECT_EQ(form_decode("%FF%41"),
              "\xEF\xBF\xBD"
              "A");
    EXPECT_EQ(form_decode("50%"), "50%");
}

// Plain http is allowed only to these hosts, so a look-alike must not pass.
TEST(Url, OnlyTrueLoopbackHostsCount) {
    for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "[::1]", "::1"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    // A loopback name or address at the front of a longer host does not count, nor does an address
    // with three parts, a trailing dot or a letter in it.
    for (const char* host : {"", "localhost.example.com", "127.0.0.1.example.com", "127.0.0",
                             "127.0.0.1.", "128.0.0.1", "[::2]", "127.0.0.x", "example.com"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

// A text with n separators gives n + 1 pieces, so the empty text gives one empty piece and not an
// empty list.
TEST(Text, SplitKeepsEmptyPieces) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(split("1.2.3", '.'), (Pieces{"1", "2", "3"}));
    EXPECT_EQ(split("", '.'), (Pieces{""}));
    EXPECT_EQ(split(".a.", '.'), (Pieces{"", "a", ""}));
}

}  // namespace
}  // namespace halvorns
