// What CreateProcessW is given: the command line, quoted so that the C runtime and
// CommandLineToArgvW read back exactly the arguments meant, and the environment block, sorted
// by name as Windows requires. No system calls besides a string comparison; tested on its own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace halvorns::platform::win {

// One argument as the C runtime's parser reads it back: unchanged when it has no space, tab,
// line feed, vertical tab or double quote and is not empty; otherwise in double quotes, with
// each quote escaped and the backslashes before a quote (or before the closing quote) doubled.
std::wstring quote_argument(std::wstring_view argument);

// The whole command line for `program` (an absolute path) and `arguments` (UTF-8). The program
// is always quoted: the first word is read without escapes, up to the closing quote. Errors for
// text that is not UTF-8, a NUL anywhere, or a quote in the program path.
Result<std::wstring> command_line(const std::string& program,
                                  const std::vector<std::string>& arguments);

// The UTF-16 environment block of `variables`: "NAME=value" entries sorted by name without
// regard to case, each ended by a NUL, the block by one more. A later entry of a name replaces
// an earlier one (names compared without regard to case, as Windows does). Errors for a name
// that is empty or holds '=', text that is not UTF-8, or a NUL.
Result<std::wstring> environment_block(
    const std::vector<std::pair<std::string, std::string>>& variables);

}  // namespace halvorns::platform::win
