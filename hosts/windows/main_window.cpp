// The main window's procedure. The system frame and title bar are gone (the client area takes
// the whole window; the page draws its own title bar), so resizing by the edges is our own: the
// web view leaves a thin strip free along the edges, and hit-testing answers the edges there.
// A maximized window keeps its content inside the monitor, since the system places a maximized
// window's frame outside it.
#include "main_window.h"

#include <windows.h>
// after windows.h
#include <dwmapi.h>
#include <windowsx.h>

#include <memory>

#include "app/app.h"
#include "app/events.h"
#include "bridge.h"
#include "page_bridge.h"
#include "platform/log.h"
#include "shell/page_scripts.h"
#include "shell/window_edges.h"
#include "wide.h"
#include "win_host.h"

namespace halvorns::windows {
namespace {

constexpr const wchar_t* kWindowClass = L"HalvornsMainWindow";

// One window's data. create_main_window allocates it, the window carries it in GWLP_USERDATA, and
// window_proc frees it at WM_NCDESTROY. The three references are borrowed, so the app, the host
// and the bridge must outlive the window.
struct State {
    App& app;
    WinHost& host;
    Bridge& bridge;
    std::function<void(const std::string&)> on_failure;
    WebViewEvents events;
    std::function<void()> on_ready;
    std::unique_ptr<WebView> view;  // after the events it reports to
    HWND hwnd = nullptr;

    UINT dpi() const {
        // Without a window, or when the system gives no answer, the scale is taken as 100 percent
        // (96).
        const UINT value = hwnd ? ::GetDpiForWindow(hwnd) : 0;
        return value ? value : 96;
    }
    // Logical to physical pixels, rounded: the 4-pixel strip at 144 dpi is 4 * 144 / 96 = 6
    // pixels.
    int scaled(int logical) const { return ::MulDiv(logical, static_cast<int>(dpi()), 96); }
};

State* state_of(HWND hwnd) {
    return reinterpret_cast<State*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void layout(HWND hwnd, State& s) {
    // WM_SIZE comes before the web view exists; start_web_view calls layout again once it does.
    if (!s.view) return;
    RECT r{};
    ::GetClientRect(hwnd, &r);
    // A maximized window has no resize strip, so the page takes the whole client area. Otherwise
    // it is inset on all sides: a client area of 1280 x 832 at 96 dpi gives the page the rectangle
    // from (4, 4) to (1276, 828).
    if (!::IsZoomed(hwnd)) ::InflateRect(&r, -s.scaled(kResizeBorder), -s.scaled(kResizeBorder));
    s.view->set_bounds(r);
}

LRESULT hit_test(HWND hwnd, State& s, LPARAM lp) {
    // Must agree with layout, which leaves no strip on a maximized window.
    if (::IsZoomed(hwnd)) return HTCLIENT;
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    // The message carries screen coordinates, while resize_edge is given a position relative to
    // the window. The GET_X/Y_LPARAM macros keep the sign, which matters on a monitor left of or
    // above the primary one, where screen coordinates are negative.
    switch (resize_edge(GET_X_LPARAM(lp) - r.left, GET_Y_LPARAM(lp) - r.top, r.right - r.left,
                        r.bottom - r.top, s.scaled(kResizeBorder))) {
        case WindowEdge::none:
            return HTCLIENT;
        case WindowEdge::north_west:
            return HTTOPLEFT;
        case WindowEdge::north_east:
            return HTTOPRIGHT;
        case WindowEdge::south_west:
            return HTBOTTOMLEFT;
        case WindowEdge::south_east:
            return HTBOTTOMRIGHT;
        case WindowEdge::north:
            return HTTOP;
        case WindowEdge::south:
            return HTBOTTOM;
        case WindowEdge::west:
            return HTLEFT;
        case WindowEdge::east:
            return HTRIGHT;
    }
    return HTCLIENT;
}

void note_state(HWND hwnd, State& s) {
    s.host.note_window_state(::IsZoomed(hwnd) != FALSE, ::IsIconic(hwnd) != FALSE);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Ties the State passed to CreateWindowExW to the window, so that the messages after this one
    // find it. hwnd is set here too, since dpi() needs it while CreateWindowExW is still running.
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        auto* state = static_cast<State*>(create->lpCreateParams);
        state->hwnd = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    State* s = state_of(hwnd);
    // Some messages come before WM_NCCREATE (WM_GETMINMAXINFO is one) or after the pointer is
    // cleared; they get the default treatment.
    if (!s) return ::DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_NCCALCSIZE:
            if (wp == TRUE && ::IsZoomed(hwnd)) {
                auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
                // The frame's thickness depends on the scale of the monitor the window is on, so
                // both metrics are asked for at the window's own dpi.
                const UINT dpi = ::GetDpiForWindow(hwnd);
                const int frame = ::GetSystemMetricsForDpi(SM_CXFRAME, dpi) +
                                  ::GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
                ::InflateRect(&params->rgrc[0], -frame, -frame);
            }
            // With wp TRUE the system reads rgrc[0] back as the client area. Left as proposed, it
            // covers the whole window, and so no frame is drawn.
            if (wp == TRUE) return 0;
            break;
        case WM_NCHITTEST:
            return hit_test(hwnd, *s, lp);
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize.x = s->scaled(kMinWindowWidth);
            info->ptMinTrackSize.y = s->scaled(kMinWindowHeight);
            return 0;
        }
        case WM_SIZE:
            note_state(hwnd, *s);
            layout(hwnd, *s);
            return 0;
        // The system proposes a rectangle for the new scale, and the window takes it as it is.
        // layout runs once more after the move because the strip's width follows the scale, even
        // where the window's size stays the same.
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lp);
            ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            s->host.note_dpi(HIWORD(wp));
            layout(hwnd, *s);
            return 0;
        }
        case WM_ERASEBKGND: {
            // The resize strip shows the theme's background.
            RECT r{};
            ::GetClientRect(hwnd, &r);
            const bool dark = s->host.shown_theme() == Theme::dark;
            HBRUSH brush = ::CreateSolidBrush(dark ? RGB(0x1f, 0x1f, 0x1f) : RGB(0xff, 0xff, 0xff));
            ::FillRect(reinterpret_cast<HDC>(wp), &r, brush);
            ::DeleteObject(brush);
            // Nonzero tells the system that the background is done.
            return 1;
        }
        case WM_SETTINGCHANGE:
            // lp may be null; otherwise it names the setting that changed, and ImmersiveColorSet
            // is the one sent for light and dark mode.
            if (lp &&
                std::wstring_view(reinterpret_cast<const wchar_t*>(lp)) == L"ImmersiveColorSet")
                s->host.system_theme_changed();
            break;
        case WM_ACTIVATE:
            if (LOWORD(wp) != WA_INACTIVE) {
                // Activation gives the keyboard to the parent window; it is passed on so that
                // typing reaches the page.
                if (s->view) s->view->focus();
                on_focus(s->app);
            }
            break;
        case WM_CLOSE:
            // The app may refuse to close, and then the window simply stays. The message never
            // goes on to DefWindowProcW, which would destroy the window whatever the answer.
            if (on_close_requested(s->app) == CloseDecision::close) ::DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            // The web view goes first, while its parent window and the events it reports to still
            // exist. State itself lives on until WM_NCDESTROY, the last message of a window.
            s->view.reset();
            s->host.detach();
            on_destroyed(s->app);
            ::PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            // The pointer was cleared just before, so state_of finds nothing from here on; s must
            // not be used below this switch.
            delete s;
            break;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Sizes the window only after its creation, since the scale is known once there is a window to
// ask. SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE again, so the frameless client area
// takes effect.
void place_on_primary_monitor(HWND hwnd, State& s) {
    HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(monitor, &info);
    const RECT& area = info.rcWork;
    const int width = s.scaled(kWindowWidth);
    const int height = s.scaled(kWindowHeight);
    // Centred in the work area, which leaves out the taskbar. With a work area of 1920 x 1040 at
    // the origin and 96 dpi, x is (1920 - 1280) / 2 = 320 and y is (1040 - 832) / 2 = 104.
    const int x = area.left + ((area.right - area.left) - width) / 2;
    const int y = area.top + ((area.bottom - area.top) - height) / 2;
    ::SetWindowPos(hwnd, nullptr, x, y, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void start_web_view(HWND hwnd, State& s, const WebViewFactory& factory) {
    // The callback keeps the window handle and not the State, because creation may finish after
    // the window and its State are gone; the State is looked up afresh.
    factory(hwnd, s.events, [hwnd](Result<std::unique_ptr<WebView>> made) {
        State* s = state_of(hwnd);
        if (!s) return;  // the window went first
        if (!made) {
            if (s->on_failure) s->on_failure(made.error());
            return;
        }
        s->view = std::move(made.value());
        WebView& view = *s->view;
        App& app = s->app;
        // Document scripts run only in documents created after they are added, so all three must
        // be in place before navigate.
        view.add_document_script(top_level_only(capability_script(app.settings)));
        view.add_document_script(top_level_only(shell_object_script()));
        view.add_document_script(page_api_script());
        // The host only borrows the view; State owns it until WM_DESTROY.
        s->host.set_web_view(&view);
        layout(hwnd, *s);
        view.navigate(app.app_url.text);
        if (s->on_ready) s->on_ready();
    });
}

}  // namespace

Result<HWND> create_main_window(App& app, WinHost& host, Bridge& bridge,
                                const WebViewFactory& factory,
                                std::function<void(const std::string&)> on_failure,
                                std::function<void()> on_ready) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.lpszClassName = kWindowClass;
    ::RegisterClassExW(&wc);  // already registered by an earlier window of this process is fine

    // The values follow the order of State's members; the last two are view and hwnd, filled in
    // later.
    auto* state = new State{
        app,     host,   bridge, std::move(on_failure), bridge.events(), std::move(on_ready),
        nullptr, nullptr};
    const std::wstring title = widen_shown(app.settings.product_name);
    HWND hwnd =
        ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance, state);
    if (!hwnd) {
        Error why = platform::win::last_error();
        delete state;
        why.text = "the main window could not be created: " + why.text;
        return why;
    }
    // Attached before the window is placed, since SetWindowPos sends WM_SIZE, which reports the
    // window's state to the host.
    host.attach(app, hwnd);
    place_on_primary_monitor(hwnd, *state);
    // A one-pixel frame edge keeps the system's shadow around the frameless window.
    const MARGINS margins{0, 0, 1, 0};
    ::DwmExtendFrameIntoClientArea(hwnd, &margins);
    // The web view may still be starting when this function returns, so a returned handle says
    // nothing about the page; that outcome comes through on_ready or on_failure.
    start_web_view(hwnd, *state, factory);
    return hwnd;
}

}  // namespace halvorns::windows
