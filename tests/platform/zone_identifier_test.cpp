/*
 * Checks the exact text, CRLF line ends included, that an origin is turned into.
 */
#include "platform/zone_identifier.h"

#include <gtest/gtest.h>

namespace halvorns::platform {
namespace {

TEST(ZoneIdentifier, ZoneThreeWithTheHostUrlOnlyForAnHttpOrigin) {
    EXPECT_EQ(zone_identifier_text("https://files.example:8443"),
              "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://files.example:8443/\r\n");
    EXPECT_EQ(zone_identifier_text(""), "[ZoneTransfer]\r\nZoneId=3\r\n");
    // Shorter than "http", so a prefix test has to cope with an origin that ends early.
    EXPECT_EQ(zone_identifier_text("htt"), "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_EQ(zone_identifier_text("null"), "[ZoneTransfer]\r\nZoneId=3\r\n");
}

}  // namespace
}  // namespace halvorns::platform
