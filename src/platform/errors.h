// The system's text for the error of the last failed call on this thread.
#pragma once

#include <string>

namespace halvorns::platform {

std::string last_error_text();

}  // namespace halvorns::platform
