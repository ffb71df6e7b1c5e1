/*
 * Decides whether a key press means reload, then withholds it from the engine and runs the
 * callback.
 */
#include "reload_keys.h"

namespace halvorns::windows {
namespace {

bool is_down(int key) {
    // The high bit means down; the low bit is only the toggle.
    return (::GetKeyState(key) & 0x8000) != 0;
}

}  // namespace

bool is_reload_key(UINT key, bool ctrl, bool alt) {
    if (alt) return false;
    if (key == VK_F5 || key == VK_BROWSER_REFRESH) return true;
    return key == 'R' && ctrl;
}

bool on_page_key_down(UINT key, bool repeat, const std::function<void()>& reload) {
    if (!is_reload_key(key, is_down(VK_CONTROL), is_down(VK_MENU))) return false;
    if (!repeat && reload) reload();
    return true;
}

}  // namespace halvorns::windows
