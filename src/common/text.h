// Text helpers: UTF-8 checks, decoding and encoding, Unicode white space and control
// characters, trimming, cutting by characters or bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvorns {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The character at `at` of UTF-8 text, advancing `at` past it. An invalid sequence reads as
// U+FFFD and is passed over as utf8_lossy passes it, so a loop over any bytes ends.
char32_t next_code_point(std::string_view text, std::size_t& at);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// True for the Unicode White_Space characters.
bool is_unicode_space(char32_t c);

// True for the C0 and C1 control characters and DEL.
bool is_control_character(char32_t c);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `max_chars` characters of valid UTF-8 text (all of it when shorter).
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

// The longest prefix of at most `max_bytes` bytes that does not split a character.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

// ASCII lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// Removes ASCII white space (space, tab, CR, LF, FF, VT) at both ends.
std::string_view trim(std::string_view text);

// Removes Unicode white space at both ends, at the start or at the end of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// The pieces between the separators, empty ones included (one piece for text without one).
std::vector<std::string_view> split(std::string_view text, char separator);

// The runs of non-white-space characters (Unicode white space) of UTF-8 text, in order.
std::vector<std::string_view> split_words(std::string_view text);

// The lines of `text`: split at "\n", a trailing "\r" dropped from each, no final empty line
// after a closing "\n".
std::vector<std::string_view> split_lines(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

}  // namespace halvorns
