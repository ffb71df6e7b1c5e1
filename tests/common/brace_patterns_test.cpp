// Brace groups read every way a glob engine may read them.
#include <gtest/gtest.h>

#include "common/brace_patterns.h"

namespace halvorns {
namespace {

TEST(BracePatterns, EveryReadingOfEachGroupIsKept) {
    struct Case {
        const char* pattern;
        std::vector<std::string> readings;
    };
    const Case cases[] = {
        {"src/*.ts", {"src/*.ts"}},
        {"{a,b}.md", {"a.md", "b.md"}},
        {"{a,{b,c}}/x", {"a/x", "b/x", "c/x"}},
        {"{a,b}{1,2}", {"a1", "a2", "b1", "b2"}},
        // A group without a comma: kept as written, or read as its one alternative.
        {"{..}/x", {"../x", "{..}/x"}},
        // Ranges: one number stands for a number range, a letter range gives every character.
        {"{1..9}", {"1..9", "{1..9}", "0"}},
        {"{Y..a}", {"Y..a", "{Y..a}", "Y", "Z", "[", "\\", "]", "^", "_", "`", "a"}},
        // An unclosed "{" is a plain character.
        {"{a,b", {"{a,b"}},
    };
    for (const Case& c : cases) {
        auto readings = brace_readings(c.pattern);
        ASSERT_TRUE(readings) << c.pattern;
        EXPECT_EQ(*readings, c.readings) << c.pattern;
    }
}

TEST(BracePatterns, TooManyReadingsAreRefusedRatherThanCut) {
    std::string pattern;
    for (int i = 0; i < 10; ++i) pattern += "{a,b}";  // 1024 readings
    EXPECT_FALSE(brace_readings(pattern));
    EXPECT_TRUE(brace_readings("{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}"));  // 512
}

}  // namespace
}  // namespace halvorns
