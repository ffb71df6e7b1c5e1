// The main window itself: the frameless GTK window around the web view, the native Ctrl+R and
// the window events. The other parts are connected from here.
#include "main_window.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "app/events.h"
#include "gtk_host.h"
#include "main_window_private.h"
#include "platform/log.h"

namespace halvorns::desktop {
namespace {

// Sizes are in GTK's logical pixels: at scale factor 2 the default window covers 2560 x 1664
// device pixels.
constexpr int kWidth = 1280;
constexpr int kHeight = 832;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;

void on_reload(GSimpleAction*, GVariant*, gpointer data) {
    on_menu(static_cast<Window*>(data)->app, "reload");
}

// TRUE stops GTK's default handling and keeps the window. For any other decision FALSE lets GTK
// destroy it, which leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    return on_close_requested(w.app) == CloseDecision::minimize;
}

// The record outlives the window, so both pointers are cleared here: later bridge calls test them
// and get an error or an empty origin instead of touching a dead widget.
void on_destroy(GtkWidget*, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    w.host.detach();
    w.window = nullptr;
    w.view = nullptr;
    on_destroyed(w.app);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // Passes on the complete new state, not the mask of changed bits. FALSE lets other handlers
    // see the event too.
    static_cast<Window*>(data)->host.note_window_state(event->new_window_state);
    return FALSE;
}

void on_active(GObject* object, GParamSpec*, gpointer data) {
    // The property changes on losing focus as well; only gaining it is reported.
    if (gtk_window_is_active(GTK_WINDOW(object))) on_focus(static_cast<Window*>(data)->app);
}

void on_scale(GObject* object, GParamSpec*, gpointer data) {
    static_cast<Window*>(data)->host.note_scale(gtk_widget_get_scale_factor(GTK_WIDGET(object)));
}

}  // namespace

GtkWindow* create_main_window(App& app, GtkHost& host, GtkApplication* application) {
    // The application owns the window record: callbacks of the web view and its downloads may
    // come after the window is gone, and the application outlives all of them.
    Window* w =
        set_owned_data(application, "halvorns-main-window", std::make_unique<Window>(app, host));

    // Must exist before the view, since WebKit accepts a content manager only at construction. The
    // view keeps its own reference, so this one may end with the function.
    g_object_ptr<WebKitUserContentManager> manager = bridge_content_manager(*w);
    w->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager.get(),
                                     "default-content-security-policy", kFramePolicy, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    w->window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(w->window, app.settings.product_name.c_str());
    gtk_window_set_decorated(w->window, FALSE);
    gtk_window_set_default_size(w->window, kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    // Only the minimum fields of hints are read, because GDK_HINT_MIN_SIZE is the only flag
    // passed.
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    // The container takes over the view's floating reference, so the view dies with the window and
    // w->view is only a borrowed pointer.
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    host.attach(app, w->window, w->view);

    // Connected before the load below, so that the first page already passes through these
    // handlers.
    connect_navigation(*w);
    connect_downloads(*w);
    connect_edges(*w);

    webkit_web_view_load_uri(w->view, app.app_url.text.c_str());
    platform::shell_log("main window created");

    // The native Reload: Ctrl+R runs the reload script like the menu item "reload".
    g_object_ptr<GSimpleAction> reload(g_simple_action_new("reload", nullptr));
    g_signal_connect(reload.get(), "activate", G_CALLBACK(on_reload), w);
    // The window's action map holds its own reference to the action. Actions added there are
    // addressed with the "win." prefix, as the accelerator below does.
    g_action_map_add_action(G_ACTION_MAP(w->window), G_ACTION(reload.get()));
    const char* const accels[] = {"<Control>r", nullptr};
    gtk_application_set_accels_for_action(application, "win.reload", accels);

    // Window events.
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect(w->window, "notify::is-active", G_CALLBACK(on_active), w);
    g_signal_connect(w->window, "notify::scale-factor", G_CALLBACK(on_scale), w);
    // Shows the view alone; the caller shows the window once the rest of the start is done.
    gtk_widget_show(GTK_WIDGET(w->view));
    return w->window;
}

}  // namespace halvorns::desktop
