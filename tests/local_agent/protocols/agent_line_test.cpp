// The substring test that keeps JSON parsing off most agent lines: it must agree with a plain
// search wherever the needle sits (block edges, the tail, overlapping near-misses).
#include "local_agent/agent_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace halvorns {
namespace {

TEST(AgentLine, ContainsTextAgreesWithAPlainSearch) {
    const std::string needles[] = {"\"control_", "\"tool_use\"",   "\"Read\"", "\"id\"", "\\u",
                                   "x",          "\"tool_result\""};
    std::mt19937 random(7);
    // Few letters, so near-misses and repeats are common.
    const std::string alphabet = "\"\\_iduRea lotcr:";
    for (int round = 0; round < 4000; ++round) {
        const std::size_t size = random() % 80;
        std::string text;
        for (std::size_t i = 0; i < size; ++i) text += alphabet[random() % alphabet.size()];
        const std::string& needle = needles[random() % std::size(needles)];
        if (random() % 2 == 0 && size > 0) text.insert(random() % size, needle);
        EXPECT_EQ(contains_text(text, needle), text.find(needle) != std::string::npos)
            << "text: " << text << " needle: " << needle;
    }
    // The needle at every position of a long line, the last block and the tail included.
    for (const std::string& needle : needles) {
        for (std::size_t at = 0; at <= 70; ++at) {
            std::string text(70, 'a');
            text.insert(at, needle);
            EXPECT_TRUE(contains_text(text, needle)) << needle << " at " << at;
            text.erase(at + needle.size() - 1, 1);
            EXPECT_EQ(contains_text(text, needle), text.find(needle) != std::string::npos);
        }
    }
    EXPECT_TRUE(contains_text("abc", ""));
    EXPECT_FALSE(contains_text("", "a"));
}

}  // namespace
}  // namespace halvorns
