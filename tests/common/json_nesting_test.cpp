// The nesting of a JSON text, counted before it is parsed.
#include "common/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace halvorns {
namespace {

TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
    struct Case {
        std::string text;
        bool within_two;
    };
    const Case cases[] = {
        {"{}", true},
        {"{\"a\":[1,2]}", true},
        {"{\"a\":[[1]]}", false},
        {"[{},{},{}]", true},  // siblings do not add up
        {"{\"a\":\"[[[[\"}", true},
        {"{\"a\":\"\\\"[[[\"}", true},  // an escaped quote does not end the string
        {"]]]][[", true},               // closing more than was opened counts from zero
        {"[[[", false},
    };
    for (const Case& c : cases) EXPECT_EQ(nests_within(c.text, 2), c.within_two) << c.text;
}

}  // namespace
}  // namespace halvorns
