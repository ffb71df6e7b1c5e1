// Reading the text other programs print: lines, and words between Unicode white space.
#pragma once

#include <string_view>
#include <vector>

#include "common/text.h"

namespace halvorns {

// The runs of non-white-space characters of `text` (valid UTF-8), in order.
std::vector<std::string_view> split_words(std::string_view text);

// The lines of `text`: split at "\n", a trailing "\r" dropped from each, no final empty line
// after a closing "\n".
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace halvorns
