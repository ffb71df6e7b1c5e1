// The system's text for an error, taken at the moment of the failure and kept in the error value
// until the edge that shows it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns::platform {

// The system's text for the error of the last failed call on this thread.
std::string last_error_text();

// An error carrying that text and the code behind it, read at once, before another call can
// change it.
Error last_error();

// An error carrying the text of `code`, an errno value answered by (or saved from) a failed call,
// and the code itself.
Error errno_error(int code);

// The same, naming the call that failed ("open", "CreateProcessW") in the error's `call`; the
// text stays the system's alone.
Error last_error(std::string_view call);
Error errno_error(int code, std::string_view call);

}  // namespace halvorns::platform
