// The host's core: moving work onto the main thread, the window and its web view, opening links.
// The other concerns have files of their own: gtk_host_theme, gtk_host_icon, gtk_host_dialogs,
// gtk_host_toasts and gtk_host_channels.
#include "gtk_host.h"

#include <gio/gio.h>

#include "app/app.h"
#include "gobject_ptr.h"
#include "shell/events.h"

namespace halvorns::desktop {
namespace {

// Provisional value from static initialization; the GtkHost constructor overwrites it.
std::thread::id g_main_thread = std::this_thread::get_id();

}  // namespace

bool is_main_thread() {
    return std::this_thread::get_id() == g_main_thread;
}

// On the main thread the work is finished when this returns. Otherwise the callable moves to a
// heap Task owned by GLib, which destroys it after the run or when the source is dropped unrun.
void run_on_main(std::function<void()> fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    using Task = std::function<void()>;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            // Makes the source one-shot; continuing it would run the task again and again.
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Task>(std::move(fn)).release(), destroy_owned<Task>);
}

// Whichever thread constructs the host counts as the main thread from here on, so construct it on
// the one that runs the GTK loop. The icon is loaded now because attach() puts it on the window.
GtkHost::GtkHost() {
    g_main_thread = std::this_thread::get_id();
    icon_ = load_icon();
}

GtkHost::~GtkHost() {
    // Zero means no subscription was made. This body runs before the members are released, so
    // portal_bus_ still holds the connection.
    if (portal_signal_ != 0)
        g_dbus_connection_signal_unsubscribe(portal_bus_.get(), portal_signal_);
}

// The app, window and view are borrowed, not owned; detach() has to clear the last two when the
// window goes.
void GtkHost::attach(App& app, GtkWindow* window, WebKitWebView* view) {
    app_ = &app;
    window_ = window;
    view_ = view;
    exists_ = true;
    scale_ = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gboolean dark = FALSE;
    // g_object_get writes a gboolean, which is an int, so the value passes through a local instead
    // of going straight into the bool member.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    initial_prefer_dark_ = dark;
    if (icon_) gtk_window_set_icon(window, icon_.get());
}

void GtkHost::detach() {
    exists_ = false;
    window_ = nullptr;
    view_ = nullptr;
}

void GtkHost::eval_script(const std::string& script) {
    run_on_main([this, script] {
        // Checked when the task runs, not when it is posted, since detach() may have come in
        // between.
        if (!view_) return;
        webkit_web_view_evaluate_javascript(view_, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

std::string GtkHost::current_url() {
    // The URI belongs to the view, so it is copied into a string on the main thread before the
    // caller gets it. No view and no URI both give an empty string.
    return run_on_main_wait<std::string>([this]() -> std::string {
        if (!view_) return {};
        const char* uri = webkit_web_view_get_uri(view_);
        return uri ? uri : "";
    });
}

void GtkHost::window_action(WindowAction action) {
    run_on_main([this, action] {
        if (!window_) return;
        switch (action) {
            case WindowAction::show:
                gtk_widget_show(GTK_WIDGET(window_));
                break;
            case WindowAction::unminimize:
                gtk_window_deiconify(window_);
                break;
            case WindowAction::focus: {
                // X11 window managers give the focus to a request with a current timestamp.
                gtk_window_present_with_time(window_, server_time(GTK_WIDGET(window_)));
                break;
            }
            case WindowAction::minimize:
                gtk_window_iconify(window_);
                break;
            case WindowAction::maximize:
                gtk_window_maximize(window_);
                break;
            case WindowAction::unmaximize:
                gtk_window_unmaximize(window_);
                break;
            // Asks for a close as the title bar button does, so a delete-event handler can still
            // refuse it.
            case WindowAction::close:
                gtk_window_close(window_);
                break;
        }
    });
}

bool GtkHost::window_exists() {
    return exists_;
}
bool GtkHost::is_maximized() {
    return maximized_;
}
bool GtkHost::is_minimized() {
    return minimized_;
}

// Each report replaces both flags. They are atomics, so is_maximized() and is_minimized() can read
// them from other threads without a trip to the main thread.
void GtkHost::note_window_state(GdkWindowState state) {
    maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkHost::note_scale(int factor) {
    // exchange stores and compares in one step: going from 1 to 2 notifies the app once, and a
    // second 2 does nothing. Before attach() the factor is stored without a notification.
    if (scale_.exchange(factor) != factor && app_) on_scale_changed(*app_, factor);
}

// Empty before attach() and after detach(); otherwise GTK's whole-number factor, so 2 gives 2.0.
std::optional<double> GtkHost::scale_factor() {
    if (!exists_) return std::nullopt;
    return static_cast<double>(scale_.load());
}

bool GtkHost::open_url(const std::string& url) {
    // GIO picks the default handler for the URI and starts it directly, without a shell.
    g_error_ptr error;
    // The error is there to be freed, not reported: callers learn just whether the launch
    // succeeded.
    return g_app_info_launch_default_for_uri(url.c_str(), nullptr, out_ptr(error)) == TRUE;
}

}  // namespace halvorns::desktop
