// Versions: major.minor.patch as programs print them and as the update feed gives them. A
// program's version is read leniently, the way harnesses print theirs; the feed's is a strict
// semantic version whose pre-release identifiers take part in the order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorns {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    auto operator<=>(const Version&) const = default;
    // "major.minor.patch" in decimal.
    std::string text() const;
};

// The first run of non-white-space characters (Unicode white space), split on "."; the first
// three parts must be unsigned 32-bit decimal numbers (one leading "+" allowed). Later parts are
// ignored.
std::optional<Version> parse_version(std::string_view text);

// The first white-space-separated word of `line` that reads as a version once one leading "v"
// is dropped and the word is cut at its first "-" or "+" ("codex-cli 0.46.0", "v1.2.3-beta").
std::optional<Version> find_version_word(std::string_view line);

// A semantic version: "major.minor.patch" without leading zeros, optionally preceded by "v" or
// "V", with pre-release identifiers after "-" and build metadata after "+".
struct SemanticVersion {
    Version core;
    std::vector<std::string> pre;  // empty for a release
};
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// -1, 0 or 1 as `a` is older than, equal to or newer than `b` (semantic versions; build
// metadata does not count); nullopt when either does not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace halvorns
