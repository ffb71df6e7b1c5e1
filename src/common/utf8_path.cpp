/*
 * Converts by way of char8_t strings, which std::filesystem takes to be UTF-8 whatever the locale.
 * path_from_utf8 turns a failed conversion into an empty path, so callers cannot tell that from
 * empty text.
 */
#include "common/utf8_path.h"

namespace halvorns {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
    try {
        return fs::path(std::u8string(text.begin(), text.end()));
    } catch (const std::exception&) {
        return fs::path();
    }
}

std::string path_to_utf8(const fs::path& path) {
    try {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {
    }
#ifdef _WIN32
    // Windows names are UTF-16 that need not be valid: replace each unpaired surrogate, then
    // the conversion cannot fail.
    std::wstring wide = path.native();
    auto high = [](wchar_t c) { return c >= 0xD800 && c < 0xDC00; };
    auto low = [](wchar_t c) { return c >= 0xDC00 && c < 0xE000; };
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // A valid pair is skipped as a whole, so that its low half is not then taken for an
        // unpaired one.
        if (high(wide[i]) && i + 1 < wide.size() && low(wide[i + 1])) {
            ++i;
        } else if (high(wide[i]) || low(wide[i])) {
            wide[i] = 0xFFFD;
        }
    }
    const std::u8string text = fs::path(wide).u8string();
    return std::string(text.begin(), text.end());
#else
    return path.native();
#endif
}

}  // namespace halvorns
