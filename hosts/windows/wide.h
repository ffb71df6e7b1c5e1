// UTF-8 inside the program, UTF-16 at the Windows boundary, for the Windows program. The
// conversions are the platform layer's (platform/windows/win.h), with its one rule: text that
// names something to the system and must come back as it went (a path, a URL handed to another
// program) is refused when it is not valid UTF-8, since a replaced character would name something
// else. Text that is only shown to a person (a title, a dialog, a toast) or given to the web
// view's engine is the one exception, here: bad bytes show as U+FFFD.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/windows/win.h"

namespace halvorns::windows {

using platform::win::error_text;
using platform::win::narrow;

// UTF-16 of text that is only shown; bad bytes become U+FFFD.
inline std::wstring widen_shown(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

}  // namespace halvorns::windows
