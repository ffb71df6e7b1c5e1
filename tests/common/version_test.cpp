// Versions as harnesses print them and as the update feed gives them.
#include <gtest/gtest.h>

#include <tuple>

#include "common/version.h"

namespace halvorns {
namespace {

// Feeds tables of version texts to parse_version and compare_versions and prints the input of a
// row that fails. The parser reads the first word and wants three numbers, while the comparison
// follows semantic version order and gives no order when a text does not fit.
TEST(ParseVersion, ReadsTheFirstWordAsMajorMinorPatch) {
    struct Case {
        const char* text;
        std::optional<Version> want;
    };
    // Each part must fit 32 bits: 4294967295 passes and 4294967296 does not. One plus sign before
    // a number is allowed, two are not, and parts after the third are ignored.
    const Case cases[] = {
        {"2.1.230 (Claude Code)", Version{2, 1, 230}},
        {"  \t0.46.0\n", Version{0, 46, 0}},
        {"1.2.3.4.x", Version{1, 2, 3}},
        {"+1.+2.+3", Version{1, 2, 3}},
        {"4294967295.0.0", Version{4294967295u, 0, 0}},
        {"\u00a0\u30001.0.0", Version{1, 0, 0}},  // Unicode white space before the word
        {"1.2", std::nullopt},
        {"1.2.", std::nullopt},
        {"1..3", std::nullopt},
        {"4294967296.0.0", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"++1.2.3", std::nullopt},
        {"+.2.3", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"1.2.3\u00a0x", Version{1, 2, 3}},
        {"", std::nullopt},
        {"Claude 2.1.230", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
    EXPECT_EQ(Version({0, 46, 0}).text(), "0.46.0");
}

TEST(CompareVersions, OrdersSemanticVersionsAndRefusesOthers) {
    // Numeric pre-release parts compare as numbers, so rc.2 comes before rc.10, and they sort
    // below words. Build data does not count, and a leading "v" is accepted here.
    const std::tuple<const char*, const char*, std::optional<int>> versions[] = {
        {"1.0.0", "0.9.13", 1},          {"0.9.13", "0.9.13", 0},
        {"0.9.12", "0.9.13", -1},        {"0.10.0", "0.9.13", 1},
        {"v0.9.14", "0.9.13", 1},        {"0.9.14-rc.1", "0.9.13", 1},
        {"0.9.13-rc.1", "0.9.13", -1},   {"1.0.0-rc.2", "1.0.0-rc.10", -1},
        {"1.0.0-alpha", "1.0.0-1", 1},   {"1.0.0+build.5", "1.0.0", 0},
        {"1.0", "0.9.13", std::nullopt}, {"01.0.0", "0.9.13", std::nullopt},
        {"x", "0.9.13", std::nullopt},
    };
    for (const auto& [a, b, order] : versions)
        EXPECT_EQ(compare_versions(a, b), order) << a << " " << b;
}

}  // namespace
}  // namespace halvorns
