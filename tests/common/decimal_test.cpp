// Decimal numbers in text: digits only, within the type.
#include "common/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace halvorns {
namespace {

// `plus` tells whether one leading "+" is accepted, and a digit must still follow it. 4294967295
// is the largest 32-bit value; one more gives no value instead of wrapping round to 0. Leading
// zeros are fine, and signs, spaces or trailing characters refuse the whole text.
TEST(Decimal, DigitsOnlyAndWithinTheType) {
    struct Case {
        const char* text;
        bool plus;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"0", false, 0u},
        {"007", false, 7u},
        {"4294967295", false, 4294967295u},
        {"4294967296", false, std::nullopt},
        {"+12", true, 12u},
        {"+12", false, std::nullopt},
        {"+", true, std::nullopt},
        {"", false, std::nullopt},
        {"-1", false, std::nullopt},
        {" 1", false, std::nullopt},
        {"1.5", false, std::nullopt},
        {"12a", false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_decimal<std::uint32_t>(c.text, c.plus), c.value) << c.text;
}

}  // namespace
}  // namespace halvorns
