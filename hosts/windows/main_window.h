// The main window: frameless, centred on the primary monitor at its first size, resizable by its
// edges, aware of each monitor's scale; the web view fills it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "common/result.h"
#include "web_view.h"

namespace halvorns {
struct App;
namespace windows {

class Bridge;
class WinHost;

// Sizes in logical pixels (96 per inch).
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 832;
inline constexpr int kMinWindowWidth = 900;
inline constexpr int kMinWindowHeight = 600;
// The strip along the edges, outside the web view, that resizes the window.
inline constexpr int kResizeBorder = 4;

// Creates the main window on this thread, hidden, and starts its web view from `factory`. When
// the web view cannot start, `on_failure` runs on this thread with the reason; once it has
// started and is loading the app, `on_ready` runs. The window owns what it needs; it is
// destroyed by closing it.
Result<HWND> create_main_window(App& app, WinHost& host, Bridge& bridge,
                                const WebViewFactory& factory,
                                std::function<void(const std::string&)> on_failure,
                                std::function<void()> on_ready);

}  // namespace windows
}  // namespace halvorns
