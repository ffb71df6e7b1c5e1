// Reading the text other programs print: lines, words and trimming by Unicode white space.
#pragma once

#include <string_view>
#include <vector>

namespace halvorns {

// True for the Unicode White_Space characters.
bool is_unicode_space(char32_t c);

// `text` (valid UTF-8) without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

// The runs of non-white-space characters of `text` (valid UTF-8), in order.
std::vector<std::string_view> split_words(std::string_view text);

// The lines of `text`: split at "\n", a trailing "\r" dropped from each, no final empty line
// after a closing "\n".
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace halvorns
