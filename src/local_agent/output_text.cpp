/*
 * Cuts program output into words and lines, each in one forward pass. The results are views into
 * the caller's text, not copies, so that text must outlive them.
 */
#include "local_agent/output_text.h"

namespace halvorns {

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        // next_code_point moves `i` past the character, so its first byte is kept here: a word
        // ends before the white space, however many bytes that takes.
        const std::size_t at = i;
        if (is_unicode_space(next_code_point(text, i))) {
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
    while (start < text.size()) {
        std::size_t at = text.find('\n', start);
        const std::size_t stop = at == std::string_view::npos ? text.size() : at;
        std::string_view line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // An empty line in the middle is kept: "a\n\nb" gives "a", "" and "b".
        lines.push_back(line);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return lines;
}

}  // namespace halvorns
