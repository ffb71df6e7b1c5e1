/*
 * Carries out what the app asks of its window, page, taskbar button, dialogs and notifications.
 * Requests may come from other threads, so work on the window or page is packed as a function and
 * posted to a hidden dispatcher window, whose procedure runs it on the thread that made the host.
 * attach() and set_web_view() supply the window and view, and detach() clears them; queued tasks
 * check for them when they run, not when they are posted. Simple window state is noted as it
 * changes, so questions about it need no trip to the window's thread. Channel messages are batched
 * and sent on a later turn of the message loop.
 */
#include "win_host.h"

#include <windows.h>
// after windows.h
#include <dwmapi.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "app/app.h"
#include "badge_icon.h"
#include "com.h"
#include "common/json.h"
#include "common/url.h"
#include "platform/log.h"
#include "shell/events.h"
#include "shell/notifications.h"
#include "wide.h"

namespace halvorns::windows {
namespace {

// The title bar follows the dark theme with this attribute (Windows 10 20H1 and later).
constexpr DWORD kUseImmersiveDarkMode = 20;
// Its lParam is a heap-allocated std::function<void()> that belongs to the message: whoever takes
// the message off the queue must delete it.
constexpr UINT kRunTask = WM_APP + 1;
constexpr const wchar_t* kDispatcherClass = L"HalvornsDispatcher";

}  // namespace

// The registry value says whether apps use the light theme, so 0 means dark. A missing or
// unreadable value counts as light.
bool system_prefers_dark() {
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS status = ::RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0;
}

// Must run on the window's thread: that thread's id is kept for comparison, and the dispatcher
// window made here receives its messages on the thread that created it.
WinHost::WinHost(std::unique_ptr<DialogSink> dialogs, std::unique_ptr<ToastSink> toasts,
                 std::function<bool(const std::string&)> opener)
    : thread_(std::this_thread::get_id()),
      dialogs_(std::move(dialogs)),
      toasts_(std::move(toasts)),
      opener_(std::move(opener)) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = dispatcher_proc;
    wc.hInstance = instance;
    wc.lpszClassName = kDispatcherClass;
    ::RegisterClassExW(&wc);  // a second host in the same process finds it registered
    // A message-only window: never visible, and there from the start, so tasks can be posted
    // before the real window is attached.
    dispatcher_ = ::CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    instance, nullptr);
}

WinHost::~WinHost() {
    if (!dispatcher_) return;
    // Tasks still queued are destroyed unrun.
    MSG msg;
    // Destroying the window would drop these messages along with the only pointers to their
    // functions, so they are drained first.
    while (::PeekMessageW(&msg, dispatcher_, kRunTask, kRunTask, PM_REMOVE)) {
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
    }
    ::DestroyWindow(dispatcher_);
}

LRESULT CALLBACK WinHost::dispatcher_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunTask) {
        // Takes back the ownership the poster released, so the function is freed after it has run.
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
        (*task)();
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// On the window's thread `fn` runs at once, ahead of tasks already queued; from any other thread
// it is queued and this returns without waiting.
void WinHost::run_on_window(std::function<void()> fn) {
    if (on_window_thread()) {
        fn();
        return;
    }
    auto task = std::make_unique<std::function<void()>>(std::move(fn));
    // Ownership passes to the message only if it was posted. Otherwise the pointer still owns the
    // function and frees it, and the task is dropped.
    if (::PostMessageW(dispatcher_, kRunTask, 0, reinterpret_cast<LPARAM>(task.get())))
        (void)task.release();
}

// The DPI is stored directly, so attaching raises no scale change; note_dpi() reports only later
// ones. The theme comes last because it needs the window set above.
void WinHost::attach(App& app, HWND window) {
    app_ = &app;
    window_ = window;
    exists_ = true;
    dpi_ = ::GetDpiForWindow(window);
    apply_theme();
}

void WinHost::set_web_view(WebView* view) {
    view_ = view;
    // A theme may have been asked for before the page's view existed, so it is handed over now.
    if (view_) view_->set_color_scheme(requested_theme_);
}

// The app pointer stays, while the window and view become null, which turns tasks still in the
// queue into no-ops.
void WinHost::detach() {
    exists_ = false;
    window_ = nullptr;
    view_ = nullptr;
}

void WinHost::note_window_state(bool maximized, bool minimized) {
    maximized_ = maximized;
    minimized_ = minimized;
}

void WinHost::note_dpi(UINT dpi) {
    // The exchange stores the new value and returns the old one, so a repeated DPI is not
    // reported. Going from 96 to 144 reports a scale of 1.5.
    if (dpi_.exchange(dpi) != dpi && app_) on_scale_changed(*app_, dpi / 96.0);
}

void WinHost::eval_script(const std::string& script) {
    run_on_window([this, script] {
        if (view_) view_->evaluate(script);
    });
}

// Waits for the window's thread to answer; without a view the answer is an empty string.
std::string WinHost::current_url() {
    return run_on_window_wait<std::string>(
        [this] { return view_ ? view_->source() : std::string(); });
}

void WinHost::window_action(WindowAction action) {
    run_on_window([this, action] {
        if (!window_) return;
        switch (action) {
            case WindowAction::show:
                ::ShowWindow(window_, SW_SHOW);
                break;
            case WindowAction::unminimize:
                // SW_RESTORE would also shrink a maximized window, so it is used only when the
                // window really is minimized. The maximized case below is guarded in the same way.
                if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
                break;
            case WindowAction::focus:
                ::SetForegroundWindow(window_);
                ::SetFocus(window_);
                break;
            case WindowAction::minimize:
                ::ShowWindow(window_, SW_MINIMIZE);
                break;
            case WindowAction::maximize:
                ::ShowWindow(window_, SW_MAXIMIZE);
                break;
            case WindowAction::unmaximize:
                if (::IsZoomed(window_)) ::ShowWindow(window_, SW_RESTORE);
                break;
            // Posted rather than sent, so the window closes on a later turn of the loop and not in
            // the middle of this task.
            case WindowAction::close:
                ::PostMessageW(window_, WM_CLOSE, 0, 0);
                break;
        }
    });
}

bool WinHost::window_exists() {
    return exists_;
}
bool WinHost::is_maximized() {
    return maximized_;
}
bool WinHost::is_minimized() {
    return minimized_;
}

// 96 DPI is a scale of 1, so 120 gives 1.25. There is no answer while no window is attached.
std::optional<double> WinHost::scale_factor() {
    if (!exists_) return std::nullopt;
    return dpi_.load() / 96.0;
}

void WinHost::set_theme(Theme theme) {
    run_on_window([this, theme] {
        requested_theme_ = theme;
        apply_theme();
    });
}

// An explicitly chosen dark or light theme is not affected by the system's change.
void WinHost::system_theme_changed() {
    if (requested_theme_ == Theme::system) apply_theme();
}

// Settles the requested theme into dark or light for the window's frame and repaints it. Must run
// on the window's thread.
void WinHost::apply_theme() {
    const bool dark = requested_theme_ == Theme::dark ||
                      (requested_theme_ == Theme::system && system_prefers_dark());
    shown_theme_ = dark ? Theme::dark : Theme::light;
    if (window_) {
        const BOOL value = dark ? TRUE : FALSE;
        ::DwmSetWindowAttribute(window_, kUseImmersiveDarkMode, &value, sizeof value);
        ::InvalidateRect(window_, nullptr, TRUE);
    }
    // The page follows the system itself while the theme is the system's.
    if (view_) view_->set_color_scheme(requested_theme_);
}

void WinHost::set_overlay(const std::optional<OverlayPicture>& picture) {
    run_on_window([this, picture] { apply_overlay(picture); });
}

// No picture means a null icon and an empty label, which removes the badge. A failure is only
// logged, together with the current count.
void WinHost::apply_overlay(const std::optional<OverlayPicture>& picture) {
    if (!window_ || !app_) return;
    auto fail = [this](const std::string& why) {
        platform::shell_log(badge_failure_line(badge_count(*app_), why));
    };
    Com<ITaskbarList3> taskbar;
    HRESULT hr = ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ITaskbarList3, taskbar.out_void());
    if (FAILED(hr) || !taskbar) return fail(error_text(static_cast<DWORD>(hr)));
    // The taskbar object must be initialised before its other methods are used.
    if (FAILED(hr = taskbar->HrInit())) return fail(error_text(static_cast<DWORD>(hr)));
    OwnedIcon icon;
    if (picture) {
        icon = overlay_icon(*picture);
        if (!icon) return fail("the badge picture could not be made into an icon");
    }
    // The label is the description screen readers get for the badge, here the count as text.
    const std::wstring label = picture ? widen_shown(std::to_string(badge_count(*app_))) : L"";
    hr = taskbar->SetOverlayIcon(window_, icon.get(), label.c_str());
    if (FAILED(hr)) fail(error_text(static_cast<DWORD>(hr)));
}

std::optional<std::string> WinHost::message_box(const MessageBox& box) {
    // Called directly here, since waiting for a task on this same thread could never end.
    if (on_window_thread()) return dialogs_->message_box(window_, box);
    // The dialog runs its own loop on the window's thread; this worker waits for the answer.
    return run_on_window_wait<std::optional<std::string>>(
        [this, box] { return dialogs_->message_box(window_, box); });
}

std::optional<std::string> WinHost::pick_folder(const std::string& title) {
    return run_on_window_wait<std::optional<std::string>>(
        [this, title] { return dialogs_->pick_folder(window_, title); });
}

// Shown from the calling thread, without going through the dispatcher.
void WinHost::show_toast(const Toast& toast, std::function<void()> on_click) {
    if (!toasts_) {
        platform::shell_log("notify: notifications are not available");
        return;
    }
    const auto shown = toasts_->show(toast, std::move(on_click));
    if (!shown) platform::shell_log("notify: " + shown.error());
}

bool WinHost::open_url(const std::string& url) {
    if (opener_) return opener_(url);
    // The system's handler for the URL's scheme, started directly: no command line is built.
    // A URL from the page names what opens: one that is not valid UTF-8 is not opened at all.
    const auto wide = platform::win::widen(url);
    if (!wide) return false;
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed as a handle: above 32 is success, anything up to 32
    // an error code.
    return result > 32;
}

ChannelPtr WinHost::channel_from_arg(const Json& value) {
    return channels_.channel_from_arg(value);
}

void WinHost::schedule_channel_flush() {
    // Posted even from the window's own thread: the batch closes at the loop's next turn.
    auto task = std::make_unique<std::function<void()>>([this] { flush_channels(); });
    if (::PostMessageW(dispatcher_, kRunTask, 0, reinterpret_cast<LPARAM>(task.get())))
        (void)task.release();
}

// Each batch becomes one message, such as {"doc":…,"channels":…}. `items` is joined in as it
// stands, so it must already be JSON text.
void WinHost::flush_channels() {
    for (const ChannelBatch& batch : channels_.take()) {
        post_to_app_page("{\"doc\":" + dump_json(Json(batch.document)) +
                         ",\"channels\":" + batch.items + "}");
    }
}

// Checked at the moment of posting, because the page may have navigated since the batch was
// queued. A message that is held back is not kept for later.
void WinHost::post_to_app_page(const std::string& json) {
    if (!view_ || !app_) return;
    // Posted messages go to whatever document is on top; one of another origin gets nothing.
    if (url_origin(view_->source()) != app_->app_url.origin) return;
    view_->post_json(json);
}

}  // namespace halvorns::windows
