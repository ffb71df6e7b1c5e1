// The Zone.Identifier stream text that marks a download on Windows as coming from the internet.
// Kept apart from the Windows layer so that its exact bytes are checked on every system.
#pragma once

#include <string>
#include <string_view>

namespace halvorns::platform {

// The stream text for a download from `origin` (zone 3, CR LF line ends; the HostUrl line only
// for an origin beginning with "http").
std::string zone_identifier_text(std::string_view origin);

}  // namespace halvorns::platform
