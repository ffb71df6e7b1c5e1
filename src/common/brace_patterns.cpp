#include "common/brace_patterns.h"

#include <algorithm>

namespace halvorns {
namespace {

// The index of the "}" that closes the "{" at `open`, counting nested groups; npos when none.
std::size_t closing_brace(std::string_view text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) return i;
    }
    return std::string_view::npos;
}

// The alternatives of a group's body: split at the commas outside nested groups.
std::vector<std::string_view> top_level_alternatives(std::string_view body) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '{') ++depth;
        if (body[i] == '}') --depth;
        if (body[i] == ',' && depth == 0) {
            parts.push_back(body.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(body.substr(start));
    return parts;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What a range group such as "1..9" or "a..z" (optionally with "..step") stands for. Number
// ranges yield digits and "-" only, which can never form a ".." piece, a separator or a drive,
// so one number stands for them all; letter ranges yield every character between the ends,
// punctuation between "Z" and "a" included.
std::vector<std::string> range_readings(std::string_view body) {
    auto number_end = [&](std::size_t at) {
        if (at < body.size() && body[at] == '-') ++at;
        const std::size_t digits = at;
        while (at < body.size() && body[at] >= '0' && body[at] <= '9') ++at;
        return at > digits ? at : std::string_view::npos;
    };
    auto ends_with_step = [&](std::size_t at) {
        if (at == body.size()) return true;
        return body.substr(at, 2) == ".." && number_end(at + 2) == body.size();
    };
    if (const std::size_t first = number_end(0);
        first != std::string_view::npos && body.substr(first, 2) == "..") {
        const std::size_t second = number_end(first + 2);
        if (second != std::string_view::npos && ends_with_step(second)) return {"0"};
    }
    if (body.size() >= 4 && is_ascii_letter(body[0]) && body.substr(1, 2) == ".." &&
        is_ascii_letter(body[3]) && ends_with_step(4)) {
        std::vector<std::string> letters;
        for (char c = std::min(body[0], body[3]); c <= std::max(body[0], body[3]); ++c) {
            letters.emplace_back(1, c);
        }
        return letters;
    }
    return {};
}

}  // namespace

std::optional<std::vector<std::string>> brace_readings(std::string_view pattern) {
    constexpr std::size_t kMaxReadings = 512;
    for (std::size_t open = pattern.find('{'); open != std::string_view::npos;
         open = pattern.find('{', open + 1)) {
        const std::size_t close = closing_brace(pattern, open);
        if (close == std::string_view::npos) continue;  // an unclosed "{" is a plain character
        const std::string_view body = pattern.substr(open + 1, close - open - 1);
        const std::vector<std::string_view> parts = top_level_alternatives(body);
        std::vector<std::string> group;
        for (std::string_view part : parts) {
            auto inner = brace_readings(part);
            if (!inner) return std::nullopt;
            group.insert(group.end(), inner->begin(), inner->end());
        }
        if (parts.size() == 1) {
            const std::size_t alone = group.size();
            for (std::size_t i = 0; i < alone; ++i) group.push_back("{" + group[i] + "}");
            for (std::string& r : range_readings(body)) group.push_back(std::move(r));
        }
        auto tails = brace_readings(pattern.substr(close + 1));
        if (!tails) return std::nullopt;
        if (group.size() * tails->size() > kMaxReadings) return std::nullopt;
        std::vector<std::string> readings;
        const std::string_view head = pattern.substr(0, open);
        for (const std::string& g : group) {
            for (const std::string& t : *tails) readings.push_back(std::string(head) + g + t);
        }
        return readings;
    }
    return std::vector<std::string>{std::string(pattern)};
}

}  // namespace halvorns
