/*
 * Decodes, measures, cuts and splits UTF-8 text, handing back views into the argument wherever the
 * result is a piece of it, so that text must outlive them. Two private helpers carry the decoding:
 * one measures a well-formed sequence, the other tells how many broken bytes count as one
 * replacement character. The lossy conversion and next_code_point both use that pair, and Unicode
 * trimming and word splitting are loops over next_code_point. Counting and cutting skip the
 * decoding and look only for bytes that start a character. No state is kept between calls.
 */
#include "common/text.h"

#include <cstdint>

namespace halvorns {
namespace {

// Length of the well-formed sequence starting at bytes[i], or 0 when it is invalid.
std::size_t sequence_length(std::string_view bytes, std::size_t i) {
    // Plain char may be signed; through uint8_t, bytes from 0x80 up compare as 128 to 255, not as
    // negative numbers.
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t c = b(i);
    const std::size_t left = bytes.size() - i;
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which fit in
    // one byte.
    if (c >= 0xC2 && c <= 0xDF) {
        return (left >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        // This check comes first, since the reads below would otherwise run past the end of a
        // truncated sequence.
        if (left < 3) return 0;
        const std::uint8_t c1 = b(i + 1);
        if ((c1 & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
        // E0 9F BF, for example, would decode to U+07FF, which fits in two bytes.
        if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return 0;
        const std::uint8_t c1 = b(i + 1);
        if ((c1 & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
        if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
        if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// Length of the maximal invalid prefix to replace with one U+FFFD (WHATWG decoder rule).
std::size_t invalid_length(std::string_view bytes, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t c = b(i);
    std::size_t need = 0;
    // These bounds hold for the first continuation byte only; the lead bytes E0, ED, F0 and F4
    // narrow them, matching the checks in sequence_length.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    // The count starts at the lead byte, so callers move forward by at least one. E2 82 41 gives 2
    // and leaves the "A" to be read; ED A0 80 gives 1, because A0 is above the narrowed 9F.
    std::size_t n = 1;
    for (std::size_t k = 0; k < need && i + n < bytes.size(); ++k) {
        const std::uint8_t x = b(i + n);
        if (x < lo || x > hi) break;
        lo = 0x80;
        hi = 0xBF;
        ++n;
    }
    return n;
}

// None of these bytes occurs inside a multi-byte character, so trim can work bytewise from both
// ends.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequence_length(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += invalid_length(bytes, i);
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
    // `at` must be below text.size(), because the lead byte is read without a check.
    const std::size_t n = sequence_length(text, at);
    if (n == 0) {
        at += invalid_length(text, at);
        return 0xFFFD;
    }
    const auto b = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<std::uint8_t>(text[at + k]));
    };
    // The mask strips the length marker from the lead byte, then each continuation byte adds six
    // bits. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    char32_t c = n == 1 ? b(0) : n == 2 ? (b(0) & 0x1F) : n == 3 ? (b(0) & 0x0F) : (b(0) & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (b(k) & 0x3F);
    at += n;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    // Each branch takes the shortest form that holds the value: U+00E9 becomes C3 A9. Surrogates
    // are not refused here, so the caller must pass a scalar value.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_control_character(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        // Continuation bytes have the form 10xxxxxx; counting the others counts one byte per
        // character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut waits for the start of the next character, so the last one kept retains its
            // continuation bytes. With a maximum of 2, "aéb" is cut at index 3.
            if (count == max_chars) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character and moves back. "é" with a limit of 1 gives empty text.
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim_unicode_start(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        if (!is_unicode_space(next_code_point(text, at))) return text.substr(start);
    }
    return {};
}

std::string_view trim_unicode_end(std::string_view text) {
    // UTF-8 is decoded forwards, so the whole text is read and `end` remembers where the last
    // non-space character stopped. White space between words is passed over without moving it.
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (!is_unicode_space(next_code_point(text, at))) end = at;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
    return trim_unicode_end(trim_unicode_start(text));
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        // Without a separator left, `at` is npos and substr takes the whole remainder. "a,,b,"
        // gives "a", "", "b" and "".
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    // npos means that no word is open.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (is_unicode_space(next_code_point(text, i))) {
            // The word ends at `at`, where the white space begins; `i` is already past it.
            if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Once a closing newline is consumed, start equals the size and the loop ends without an extra
    // line; "\n\n" gives two empty lines.
    while (start < text.size()) {
        std::size_t at = text.find('\n', start);
        const std::size_t stop = at == std::string_view::npos ? text.size() : at;
        std::string_view line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return lines;
}

}  // namespace halvorns
