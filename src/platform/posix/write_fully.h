// Writing a whole buffer to a descriptor, for the POSIX platform code.
#pragma once

#include <string_view>

namespace halvorns::platform {

// Writes all of `bytes` to `fd`, going on after interruptions and short writes. Answers 0, or
// the errno of the write that failed.
int write_fully(int fd, std::string_view bytes);

}  // namespace halvorns::platform
