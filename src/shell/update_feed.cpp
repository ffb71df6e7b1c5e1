/*
 * Decides whether a feed document offers a newer program for this platform. read_update_feed
 * parses the JSON, ranks the feed's version against the running one with compare_versions, and
 * only for a newer one picks the target's URL and signature. The target key and the feed address
 * are built from the same system and architecture names, fixed when the program is compiled. The
 * signature is only carried along here; the installer verifies it.
 */
#include "shell/update_feed.h"

#include <charconv>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"

namespace halvorns {
namespace {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

bool is_number(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Refuses leading zeros, so "0" passes and "01" does not. A value past 64 bits, such as
// 18446744073709551616, makes from_chars report an error and gives nullopt instead of a wrapped
// number.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_number(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // The build part is cut off before the dash is looked for, since it may hold dashes itself:
    // "1.0.0+a-b" is a release, not a pre-release. It is checked for form and then dropped, so it
    // has no effect on the order.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!is_identifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        // For "1.2.0-beta.2" this stores "beta" and "2" and leaves "1.2.0" for the core. Numeric
        // identifiers with a leading zero are refused, which compare_identifiers relies on.
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!is_identifier(id) || (is_number(id) && id.size() > 1 && id[0] == '0'))
                return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a, v.minor = *b, v.patch = *c;
    return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
    const bool an = is_number(a), bn = is_number(b);
    if (an && bn) {
        // Without leading zeros the longer number is the larger one, so "9" sorts before "10" and
        // numbers of any length compare without overflow. At equal length, text order is number
        // order.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a == b ? 0 : (a < b ? -1 : 1);
    }
    if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
    return a == b ? 0 : (a < b ? -1 : 1);
}

std::optional<std::string> text_member(const Json& object, const char* key) {
    // A member of another JSON type counts as absent, so the caller reports it in the same way.
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains the placeholder
    // cannot loop forever.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string_view arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}

// The system part of a feed target: each edition reads its own entry of the feed.
std::string_view system_name() {
#if defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

}  // namespace

std::string update_target() {
    return std::string(system_name()) + "-" + std::string(arch_name());
}

std::string expand_feed_url(std::string_view url, std::string_view current_version) {
    std::string out(url);
    replace_all(out, "{{current_version}}", current_version);
    replace_all(out, "{{target}}", system_name());
    replace_all(out, "{{arch}}", arch_name());
    replace_all(out, "{{bundle_type}}", "bin");
    return out;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(va->major, vb->major)) return c;
    if (int c = cmp(va->minor, vb->minor)) return c;
    if (int c = cmp(va->patch, vb->patch)) return c;
    // A release is newer than any of its pre-releases.
    if (va->pre.empty() || vb->pre.empty())
        return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
    // The first differing identifier decides: "beta.2" against "beta.10" gives -1 at the second
    // one. When one list runs out with no difference, the shorter is older, so "beta" comes before
    // "beta.1".
    for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
        if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
    return cmp(va->pre.size(), vb->pre.size());
}

Result<std::optional<UpdateOffer>> read_update_feed(std::string_view document,
                                                    std::string_view current_version,
                                                    std::string_view target) {
    auto parsed = parse_json(document);
    if (!parsed || !parsed->is_object()) return error("the feed is not a JSON object");
    const Json& feed = *parsed;
    auto version = text_member(feed, "version");
    if (!version) return error("the feed has no version");
    auto order = compare_versions(*version, current_version);
    if (!order) return error("the feed's version " + *version + " is not a version");
    auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object())
        return error("the feed has no platforms");
    // Returned before the target's entry is looked up, so a feed that lacks this platform is an
    // error only when it offers something newer. A missing "platforms" object is an error in
    // either case.
    if (*order <= 0) return std::optional<UpdateOffer>();

    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object())
        return error("the feed has no entry for " + std::string(target));
    auto url = text_member(*entry, "url");
    auto signature = text_member(*entry, "signature");
    if (!url || !signature)
        return error("the feed's entry for " + std::string(target) + " is incomplete");
    // The signature is the signature file's text, or (as some feeds carry it) its base64.
    if (!starts_with(*signature, "untrusted comment:")) {
        // Text that does not decode is kept as it came and left for the signature check to judge.
        if (auto decoded = base64_decode(trim(*signature))) signature = *decoded;
    }
    return std::optional<UpdateOffer>(UpdateOffer{*version, *url, *signature});
}

}  // namespace halvorns
