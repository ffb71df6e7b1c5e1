// The keys that reload a page in the browser engine: F5, Ctrl+F5, Shift+F5, Ctrl+R,
// Ctrl+Shift+R and the keyboard's Refresh key. The engine's own reload would pass by the page's
// reload guard and so stop every run; each of these keys runs the shell's reload instead, the
// one the menu item "reload" runs on other systems. There is no menu bar on the frameless
// window; the keys alone offer the command.
#pragma once

#include <windows.h>

#include <functional>

namespace halvorns::windows {

// True when `key` with these modifiers is a reload key; Shift changes nothing. With Alt none
// is: Ctrl+Alt is AltGr on many keyboards, where it types a character.
bool is_reload_key(UINT key, bool ctrl, bool alt);

// A key going down in the page, as the web view reports it, with the modifiers read from the
// thread's keyboard state. A reload key is kept from the engine (the answer is true) and runs
// `reload` once per press; the repeats of a held key are kept from the engine too, and run
// nothing.
bool on_page_key_down(UINT key, bool repeat, const std::function<void()>& reload);

}  // namespace halvorns::windows
