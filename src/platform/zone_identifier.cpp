/*
 * Builds the stream text by appending: the fixed zone lines come first, and a kept origin gains a
 * closing slash.
 */
#include "platform/zone_identifier.h"

#include "common/text.h"

namespace halvorns::platform {

std::string zone_identifier_text(std::string_view origin) {
    std::string text = "[ZoneTransfer]\r\nZoneId=3\r\n";
    if (origin.size() >= 4 && starts_with(origin, "http"))
        text += "HostUrl=" + std::string(origin) + "/\r\n";
    return text;
}

}  // namespace halvorns::platform
