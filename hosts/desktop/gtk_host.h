// The desktop program's Host: the GTK main window and its WebKitGTK web view. Every method may
// be called from any thread; work that touches GTK is moved onto the main thread, and the
// blocking ones (dialogs, pickers, queries) wait there for the answer.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gobject_ptr.h"
#include "shell/channel_queue.h"
#include "shell/host.h"
#include "shell/post_and_wait.h"

namespace halvorns {

struct App;

namespace desktop {

// The isolated script world that carries the page bridge; the page cannot reach it.
inline constexpr const char* kBridgeWorld = "halvorns-bridge";

bool is_main_thread();
// The display server's current time for `widget`'s window (X11), else GDK_CURRENT_TIME.
guint32 server_time(GtkWidget* widget);
// Runs `fn` on the main thread: at once when called there, else soon after.
void run_on_main(std::function<void()> fn);
// The program's icon, compiled in; null when it cannot be read.
g_object_ptr<GdkPixbuf> load_icon();

// Runs `fn` on the main thread and waits for its result.
template <class T>
T run_on_main_wait(std::function<T()> fn);

class GtkHost final : public Host {
  public:
    GtkHost();
    ~GtkHost() override;

    // Called once on the main thread after the App exists and the window was created.
    void attach(App& app, GtkWindow* window, WebKitWebView* view);
    void detach();  // the window was destroyed
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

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

    // Window state reported by GTK (main thread).
    void note_window_state(GdkWindowState state);
    void note_scale(int factor);

    // Sets the launcher-entry count shown by docks that listen (0 hides it).
    void set_launcher_count(std::int64_t count);

  private:
    void schedule_channel_flush();
    void flush_channels();
    void apply_theme(Theme theme);
    void follow_system_theme();

    App* app_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    g_object_ptr<GdkPixbuf> icon_;

    std::atomic<bool> exists_{false};
    std::atomic<bool> maximized_{false};
    std::atomic<bool> minimized_{false};
    std::atomic<int> scale_{1};

    // Every message queued within one main-loop tick reaches the page in a single script
    // evaluation, in order.
    ChannelQueue channels_{[this] { schedule_channel_flush(); }};

    bool following_system_ = false;
    bool initial_prefer_dark_ = false;
    g_object_ptr<GDBusConnection> portal_bus_;
    guint portal_signal_ = 0;
};

// ---- implementation of the template ------------------------------------------------------------

template <class T>
T run_on_main_wait(std::function<T()> fn) {
    if (is_main_thread()) return fn();
    return post_and_wait<T>(run_on_main, std::move(fn));
}

}  // namespace desktop
}  // namespace halvorns
