/*
 * Turns what the web view reports into questions for the core and carries the verdicts back.
 * events() hands out closures over one Bridge, each leading to the member for that report. A page
 * message is checked for origin, parsed, then either answered here as a core operation or passed
 * to dispatch; both paths answer through the same reply callback. The App and the WinHost are held
 * by reference and must outlive the bridge, and the bridge must outlive the closures.
 */
#include "bridge.h"

#include <windows.h>

#include <system_error>

#include "app/app.h"
#include "app/commands.h"
#include "app/events.h"
#include "common/text.h"
#include "common/url.h"
#include "platform/files.h"
#include "platform/log.h"
#include "shell/core_operations.h"
#include "shell/downloads.h"
#include "win_host.h"

namespace halvorns::windows {
namespace {

// Ties every channel among a call's arguments to the document that made the call, so a later
// document never receives an earlier one's messages.
void stamp_channels(Json& value, const std::string& doc, int depth) {
    // Bounds the recursion, so nesting in the arguments cannot use up the stack; values below
    // level 64 are left as they came.
    if (depth > 64) return;
    if (value.is_array()) {
        for (Json& item : value) stamp_channels(item, doc, depth + 1);
        return;
    }
    if (!value.is_object()) return;
    // Only an object whose single key is an integer __channel counts as a channel; others are
    // walked as plain data. With doc "d1", {"a":[{"__channel":7}]} becomes
    // {"a":[{"__channel":7,"__doc":"d1"}]}, the match being found at depth 2.
    if (value.size() == 1 && value.contains("__channel") &&
        value["__channel"].is_number_integer()) {
        value["__doc"] = doc;
        return;
    }
    for (auto& [key, item] : value.items()) stamp_channels(item, doc, depth + 1);
}

Json size_json(long width, long height) {
    return Json{{"width", width}, {"height", height}};
}
Json position_json(long x, long y) {
    return Json{{"x", x}, {"y", y}};
}

// The last piece of a path the engine suggested, whichever separator it used.
std::string file_name_of(const std::string& path) {
    // "C:\tmp/a.txt" gives "a.txt"; a name without a separator comes back whole, and one that ends
    // in a separator gives an empty string.
    const auto at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

Bridge::Bridge(App& app, WinHost& host, std::filesystem::path downloads_folder)
    : app_(app), host_(host), downloads_folder_(std::move(downloads_folder)) {}

WebViewEvents Bridge::events() {
    WebViewEvents e;
    e.message = [this](const std::string& source, const std::string& text) {
        on_message(source, text);
    };
    e.navigation = [this](const std::string& url, bool user) { return on_navigation(url, user); };
    e.frame_navigation = [this](const std::string& url, bool user) {
        return on_frame_navigation(url, user);
    };
    e.new_window = [this](const std::string& url) { on_new_window(url); };
    e.download = [this](const std::string& url, const std::string& suggested) {
        return on_download(url, suggested);
    };
    e.download_finished = [this](const std::string& url, const std::optional<std::string>& path,
                                 bool success) { on_download_finished(url, path, success); };
    e.load = [this](PageLoad state) { on_load(state); };
    e.reload_shortcut = [this] { on_reload_shortcut(); };
    return e;
}

void Bridge::on_message(const std::string& source, const std::string& text) {
    // The sender's own origin first: a document of any other origin reaches nothing, not even
    // an answer. The command layer checks the calling page again.
    if (url_origin(source) != app_.app_url.origin) return;
    std::optional<Json> message = parse_json(text);
    if (!message || !message->is_object()) return;
    const Json doc = message->value("doc", Json());
    const Json id = message->value("id", Json());
    // An answer is addressed by doc and id, so a message lacking either has nowhere to be answered
    // and is dropped. From here on a failure can be reported to the page.
    if (!doc.is_string() || !id.is_number_integer()) return;
    const std::string document = doc.get<std::string>();
    // The callback may outlive this call, so it copies document and id and refers to the WinHost
    // itself, not to a local or to this bridge.
    WinHost& host = host_;
    auto reply = [&host, document, id](const Result<Json>& result) {
        Json answer = Json::object();
        answer["doc"] = document;
        answer["id"] = id;
        if (result)
            answer["ok"] = result.value();
        else
            answer["error"] = result.error();
        std::string json = dump_json(answer);
        host.run_on_window([&host, json = std::move(json)] { host.post_to_app_page(json); });
    };
    if (!(*message)["cmd"].is_string()) {
        reply(error("invalid bridge message"));
        return;
    }
    Call call;
    call.name = (*message)["cmd"].get<std::string>();
    // Absent and null args both end up as an empty object, so a command without arguments may omit
    // them.
    call.args = message->contains("args") ? (*message)["args"] : Json::object();
    if (call.args.is_null()) call.args = Json::object();
    stamp_channels(call.args, document, 0);
    call.origin = source;
    if (starts_with(call.name, kCoreOperationPrefix)) {
        reply(core_operation(call.name, call.origin));
        return;
    }
    dispatch(app_, std::move(call), reply);
}

bool Bridge::on_navigation(const std::string& url, bool user_initiated) {
    // WebView2 reports the top-level document's navigations apart from its frames', so the
    // decision is made at once; a redirect is reported again and judged the same way.
    const NavigationVerdict verdict = on_navigation_request(
        app_, url, user_initiated ? NavigationCause::link_click : NavigationCause::other);
    // at_response puts the decision off to the response; here that second question is asked at
    // once with the same address, and the page loads only if the answer is allow.
    if (verdict == NavigationVerdict::at_response)
        return on_top_level_response(app_, url) == Decision::allow;
    return verdict == NavigationVerdict::allow;
}

bool Bridge::on_frame_navigation(const std::string& url, bool user_initiated) {
    // The shell channel belongs to the app's top-level page alone.
    if (url_scheme(url) == "halvorns") return false;
    const NavigationVerdict verdict = on_navigation_request(
        app_, url, user_initiated ? NavigationCause::link_click : NavigationCause::other);
    // at_response counts as allowed here: a frame is stopped only by an outright deny, with no
    // second question.
    return verdict != NavigationVerdict::deny;
}

void Bridge::on_new_window(const std::string& url) {
    // The qualifier is needed: inside the class, the member of the same name hides the core's
    // function.
    halvorns::on_new_window(app_, url);
}

std::optional<std::string> Bridge::on_download(const std::string& url,
                                               const std::string& suggested) {
    std::error_code ec;
    std::filesystem::create_directories(downloads_folder_, ec);
    // Folders in the suggested name are cut off first, so for "sub/a.pdf" only "a.pdf" reaches
    // download_destination.
    const std::string destination =
        download_destination(downloads_folder_, file_name_of(suggested)).string();
    if (halvorns::on_download(app_, url, destination) != Decision::allow) return std::nullopt;
    return destination;
}

void Bridge::on_download_finished(const std::string& url, const std::optional<std::string>& path,
                                  bool success) {
    // The core marks the saved file (its Zone.Identifier stream); nothing rewrites it later.
    (void)halvorns::on_download_finished(app_, url, path, success);
}

void Bridge::on_load(PageLoad state) {
    // The report carries only the state, so the address is read from the view; it is empty while
    // there is no view.
    const std::string url = host_.web_view() ? host_.web_view()->source() : std::string();
    on_page_load(app_, state, url);
}

void Bridge::on_reload_shortcut() {
    on_menu(app_, "reload");
}

Result<Json> Bridge::core_operation(const std::string& name, const std::string& page_url) {
    // The check comes before any window state is read or changed; if it fails, its error ends the
    // call here.
    const std::string op = HV_TRY(check_core_operation(app_, "main", page_url, name));
    if (auto answer = core_operation_answer(app_.settings, op)) return std::move(*answer);
    if (op == "app.host_version") {
        // The web engine's version, as the other systems answer; none before the web view is up.
        WebView* view = host_.web_view();
        const std::string version = view ? view->engine_version() : std::string();
        if (version.empty()) return error("the web view's version is not known yet");
        return Json(version);
    }
    HWND window = host_.window();
    if (!window) return error("window not found");
    const double scale = host_.scale_factor().value_or(1.0);
    // The high bit of GetAsyncKeyState means the button is down now. Capture is released first so
    // that its current holder does not keep the mouse from the window. The message is posted
    // rather than sent, so this call can answer before the system's move loop starts.
    if (op == "window.start_dragging") {
        // The system moves the window as it would by its title bar, while the button is down.
        if ((::GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0)
            return error("the mouse button is not pressed");
        ::ReleaseCapture();
        ::PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        return Json(nullptr);
    }
    if (op == "window.internal_toggle_maximize") {
        ::ShowWindow(window, ::IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
        return Json(nullptr);
    }
    if (op == "window.title") return Json(app_.settings.product_name);
    if (op == "window.scale_factor") return Json(scale);
    RECT r{};
    // Inner and outer share one answer, the whole window rectangle in screen coordinates: left 100
    // and right 1380 give a width of 1280.
    if (op == "window.inner_size" || op == "window.outer_size") {
        ::GetWindowRect(window, &r);
        return size_json(r.right - r.left, r.bottom - r.top);
    }
    if (op == "window.inner_position" || op == "window.outer_position") {
        ::GetWindowRect(window, &r);
        return position_json(r.left, r.top);
    }
    if (op == "window.is_maximized") return Json(host_.is_maximized());
    if (op == "window.is_minimized") return Json(host_.is_minimized());
    if (op == "window.is_fullscreen") return Json(false);
    if (op == "window.is_focused") return Json(::GetForegroundWindow() == window);
    if (op == "window.is_visible") return Json(::IsWindowVisible(window) != FALSE);
    if (op == "window.is_decorated") return Json(false);
    if (op == "window.is_resizable" || op == "window.is_maximizable" ||
        op == "window.is_minimizable" || op == "window.is_closable" || op == "window.is_enabled") {
        return Json(true);
    }
    if (op == "window.is_always_on_top")
        return Json((::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    if (op == "window.theme") return Json(host_.shown_theme() == Theme::dark ? "dark" : "light");
    if (op == "window.cursor_position") {
        POINT p{};
        ::GetCursorPos(&p);
        return position_json(p.x, p.y);
    }
    // A client rectangle starts at 0,0, so its right and bottom edges are already the size.
    if (op == "webview.webview_size") {
        ::GetClientRect(window, &r);
        return size_json(r.right - r.left, r.bottom - r.top);
    }
    if (op == "webview.webview_position") return position_json(0, 0);
    return error(op + " is not available on this platform");
}

}  // namespace halvorns::windows
