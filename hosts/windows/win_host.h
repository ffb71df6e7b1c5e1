// The Windows program's Host: the main window and its web view. Every method may be called from
// any thread; work that touches the window moves onto the window's thread through a
// message-only window of our own (thread messages would be lost inside a modal dialog's loop),
// and the blocking ones (dialogs, queries) wait for their answer there.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/channel_queue.h"
#include "shell/host.h"
#include "shell/post_and_wait.h"
#include "web_view.h"

namespace halvorns {
struct App;
namespace windows {

// Shows toasts for the host; the program's is the Windows notification system's.
class ToastSink {
  public:
    virtual ~ToastSink() = default;
    // Shows one toast; on failure the reason, which the caller logs.
    virtual Result<Unit> show(const Toast& toast, std::function<void()> on_click) = 0;
};

// Where dialogs go; the program's are the system's task dialogs and folder picker.
class DialogSink {
  public:
    virtual ~DialogSink() = default;
    virtual std::optional<std::string> message_box(HWND owner, const MessageBox& box) = 0;
    virtual std::optional<std::string> pick_folder(HWND owner, const std::string& title) = 0;
};

class WinHost final : public Host {
  public:
    // Made on the thread that runs the window's message loop. `opener` hands URLs to the
    // system; left empty, the system's handler for the URL's scheme is started.
    WinHost(std::unique_ptr<DialogSink> dialogs, std::unique_ptr<ToastSink> toasts,
            std::function<bool(const std::string&)> opener = {});
    ~WinHost() override;
    WinHost(const WinHost&) = delete;
    WinHost& operator=(const WinHost&) = delete;

    bool on_window_thread() const { return std::this_thread::get_id() == thread_; }
    // Runs `fn` on the window's thread: at once when called there, else soon after.
    void run_on_window(std::function<void()> fn);
    template <class T>
    T run_on_window_wait(std::function<T()> fn);

    // The window thread's view of things.
    void attach(App& app, HWND window);
    void set_web_view(WebView* view);
    void detach();  // the window was destroyed
    HWND window() const { return window_; }
    WebView* web_view() const { return view_; }
    App* app() const { return app_; }
    void note_window_state(bool maximized, bool minimized);
    void note_dpi(UINT dpi);
    // The system's light or dark setting changed (WM_SETTINGCHANGE "ImmersiveColorSet").
    void system_theme_changed();
    // The theme the window shows now: dark or light.
    Theme shown_theme() const { return shown_theme_; }

    void eval_script(const std::string& script) override;
    std::string current_url() override;
    void window_action(WindowAction action) override;
    bool window_exists() override;
    bool is_maximized() override;
    bool is_minimized() override;
    void set_theme(Theme theme) override;
    void set_overlay(const std::optional<OverlayPicture>& picture) override;
    std::optional<double> scale_factor() override;
    std::optional<std::string> message_box(const MessageBox& box) override;
    std::optional<std::string> pick_folder(const std::string& title) override;
    void show_toast(const Toast& toast, std::function<void()> on_click) override;
    bool open_url(const std::string& url) override;
    ChannelPtr channel_from_arg(const Json& value) override;

    // Posts JSON to the top-level document, only while it is a page of the app's origin.
    void post_to_app_page(const std::string& json);

  private:
    static LRESULT CALLBACK dispatcher_proc(HWND, UINT, WPARAM, LPARAM);
    void schedule_channel_flush();
    void flush_channels();
    void apply_theme();
    void apply_overlay(const std::optional<OverlayPicture>& picture);

    std::thread::id thread_;
    HWND dispatcher_ = nullptr;
    std::unique_ptr<DialogSink> dialogs_;
    std::unique_ptr<ToastSink> toasts_;
    std::function<bool(const std::string&)> opener_;

    App* app_ = nullptr;
    HWND window_ = nullptr;
    WebView* view_ = nullptr;

    std::atomic<bool> exists_{false};
    std::atomic<bool> maximized_{false};
    std::atomic<bool> minimized_{false};
    std::atomic<UINT> dpi_{96};
    Theme requested_theme_ = Theme::system;
    std::atomic<Theme> shown_theme_{Theme::light};

    // Everything queued before the window thread's next turn reaches the page in one posted
    // message per document, in order.
    ChannelQueue channels_{[this] { schedule_channel_flush(); }};
};

// True when the system asks apps for their dark theme.
bool system_prefers_dark();

// ---- implementation of the template ------------------------------------------------------------

template <class T>
T WinHost::run_on_window_wait(std::function<T()> fn) {
    if (on_window_thread()) return fn();
    return post_and_wait<T>([this](std::function<void()> task) { run_on_window(std::move(task)); },
                            std::move(fn));
}

}  // namespace windows
}  // namespace halvorns
