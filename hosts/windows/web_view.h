// What the Windows program needs of a web view, apart from any engine: load a page, carry
// messages both ways, run scripts, and report what the page does. The program is written against
// this; the WebView2 engine sits behind it, and the tests put a stand-in in its place.
// Every method and every event runs on the window's thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/events.h"
#include "shell/host.h"

namespace halvorns::windows {

// What the web view reports. An event left empty is taken as "let it happen".
struct WebViewEvents {
    // A message posted by the top-level document (window.chrome.webview.postMessage): the URL
    // of the document that sent it and the message as a string. Frames' messages never come here.
    std::function<void(const std::string& source, const std::string& text)> message;
    // The top-level document is about to navigate; true lets it go on.
    std::function<bool(const std::string& url, bool user_initiated)> navigation;
    // A frame of the top-level document is about to navigate; true lets it go on.
    std::function<bool(const std::string& url, bool user_initiated)> frame_navigation;
    // The page asked for a new window. The web view never opens one.
    std::function<void(const std::string& url)> new_window;
    // A download is about to start with `suggested` as the engine's own choice of path: the
    // path to save it at, or nullopt to refuse it.
    std::function<std::optional<std::string>(const std::string& url, const std::string& suggested)>
        download;
    // A download that was let through ended.
    std::function<void(const std::string& url, const std::optional<std::string>& path,
                       bool success)>
        download_finished;
    // A new top-level document replaced the old one (started), or it finished loading.
    std::function<void(PageLoad state)> load;
    // The person pressed a reload key in the page (see reload_keys.h).
    std::function<void()> reload_shortcut;
};

class WebView {
  public:
    virtual ~WebView() = default;

    virtual void navigate(const std::string& url) = 0;
    // The top-level document's URL; empty before the first one.
    virtual std::string source() = 0;
    // Runs in every new top-level document and frame before the page's own scripts.
    virtual void add_document_script(const std::string& script) = 0;
    virtual void evaluate(const std::string& script) = 0;
    // Posts JSON text to the top-level document (a "message" event on window.chrome.webview).
    virtual void post_json(const std::string& json) = 0;
    // The page's place inside the parent window, in physical pixels.
    virtual void set_bounds(const RECT& bounds) = 0;
    // prefers-color-scheme for the page.
    virtual void set_color_scheme(Theme theme) = 0;
    virtual void focus() = 0;
    // The engine's own version, as its maker numbers it.
    virtual std::string engine_version() = 0;
};

// Makes the web view inside `parent`. Creation may finish later: `ready` runs once on the
// window's thread with the web view or the reason it could not start. `events` must outlive it.
using WebViewFactory =
    std::function<void(HWND parent, WebViewEvents& events,
                       std::function<void(Result<std::unique_ptr<WebView>>)> ready)>;

}  // namespace halvorns::windows
