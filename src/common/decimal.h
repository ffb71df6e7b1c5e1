// Decimal numbers in text: the one reader for counts, ids and version parts.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace halvorns {

// The number a text of decimal digits holds, after one leading "+" where `plus` allows it;
// nullopt for no digits, any other character (a sign, a space, a dot), or a value beyond T.
template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view text, bool plus = false) {
    if (plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    T value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace halvorns
