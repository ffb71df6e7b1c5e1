/*
 * Reads version numbers in a lenient and a strict form and orders the strict ones. The lenient
 * parser takes the first word of a text, and find_version_word offers it one trimmed-down word
 * after another until one parses. The strict parser must accept the whole text, and
 * compare_versions relies on the rules it enforces when it ranks pre-release identifiers. In both
 * forms the three main numbers go through one bounded parse, with a 32-bit ceiling for the lenient
 * form and 64 bits for the strict. Text that does not parse gives nullopt.
 */
#include "common/version.h"

#include <cctype>
#include <limits>

#include "common/decimal.h"
#include "common/text.h"

namespace halvorns {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<std::uint64_t> decimal(std::string_view s, std::uint64_t max) {
    const auto value = parse_decimal<std::uint64_t>(s);
    if (!value || *value > max) return std::nullopt;
    return value;
}

// A part of a program's version: one optional leading "+", then an unsigned 32-bit number.
std::optional<std::uint64_t> lenient_part(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return decimal(text, std::numeric_limits<std::uint32_t>::max());
}

// A part of a semantic version: no leading zero.
std::optional<std::uint64_t> strict_part(std::string_view s) {
    // "0" alone passes, "01" does not.
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    return decimal(s, std::numeric_limits<std::uint64_t>::max());
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        // The cast is needed because std::isalnum is undefined for negative values other than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
}

int compare_identifiers(const std::string& a, const std::string& b) {
    const bool an = is_digits(a), bn = is_digits(b);
    if (an && bn) {
        // Comparing digits as text avoids any overflow. Leading zeros were refused in parsing, so
        // the longer number is the larger: "9" sorts before "10". At equal length, text order is
        // numeric order.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a == b ? 0 : (a < b ? -1 : 1);
    }
    if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
    return a == b ? 0 : (a < b ? -1 : 1);
}

int compare(std::uint64_t x, std::uint64_t y) {
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

std::string Version::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<Version> parse_version(std::string_view text) {
    const auto found = split_words(text);
    if (found.empty()) return std::nullopt;
    std::string_view rest = found.front();
    std::uint64_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        auto n = lenient_part(rest.substr(0, dot));
        if (!n) return std::nullopt;
        parts[i] = *n;
        if (dot == std::string_view::npos) {
            if (i < 2) return std::nullopt;
            break;
        }
        rest = rest.substr(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

std::optional<Version> find_version_word(std::string_view line) {
    for (std::string_view word : split_words(line)) {
        if (!word.empty() && word.front() == 'v') word.remove_prefix(1);
        // In "my-tool 0.46.0" the first word shrinks to "my", which does not parse, so the search
        // goes on to the second.
        const std::size_t cut = word.find_first_of("-+");
        if (cut != std::string_view::npos) word = word.substr(0, cut);
        if (auto v = parse_version(word)) return v;
    }
    return std::nullopt;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // Build metadata is cut off first because it may itself contain "-": in "1.2.3+a-b" the dash
    // must not start a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.')) {
            if (!is_identifier(id)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemanticVersion v;
    // Only the first dash separates; "1.0.0-rc-1" has the single identifier "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // An empty identifier is refused, so "1.0.0-" fails. The ban on leading zeros covers
            // numeric identifiers only: "0a" passes, "01" does not.
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) {
                return std::nullopt;
            }
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto a = strict_part(core[0]), b = strict_part(core[1]), c = strict_part(core[2]);
    if (!a || !b || !c) return std::nullopt;
    v.core = Version{*a, *b, *c};
    return v;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_semantic_version(a), vb = parse_semantic_version(b);
    if (!va || !vb) return std::nullopt;
    if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
    // A release is newer than any of its pre-releases.
    if (va->pre.empty() || vb->pre.empty()) {
        return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
    }
    for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
        if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
    }
    // With all shared identifiers equal, the longer list is newer: "1.0.0-rc" comes before
    // "1.0.0-rc.1".
    return compare(va->pre.size(), vb->pre.size());
}

}  // namespace halvorns
