// The window's own "core:" operations: the core decides whether a page may call one and answers
// the ones that need no window; what is left here reads or moves the GTK window.
#include <webkit2/webkit2.h>

#include "app/app.h"
#include "gtk_host.h"
#include "main_window_private.h"
#include "shell/core_operations.h"

namespace halvorns::desktop {
namespace {

Json size_json(int width, int height) {
    return Json{{"width", width}, {"height", height}};
}
Json position_json(int x, int y) {
    return Json{{"x", x}, {"y", y}};
}

// GDK gives geometry in logical pixels, so it is multiplied by the monitor's own scale: 1920 x
// 1080 at scale 2 is reported as 3840 x 2160. No monitor becomes JSON null.
Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    Json m = Json::object();
    // The model may be null, and a JSON string cannot be built from a null pointer.
    m["name"] = model ? Json(model) : Json(nullptr);
    m["size"] = size_json(geometry.width * scale, geometry.height * scale);
    m["position"] = position_json(geometry.x * scale, geometry.y * scale);
    m["scaleFactor"] = scale;
    return m;
}

void toggle_maximize(Window& w) {
    if (w.host.is_maximized())
        gtk_window_unmaximize(w.window);
    else
        gtk_window_maximize(w.window);
}

}  // namespace

Result<Json> core_operation(Window& w, const std::string& name, const std::string& page_url) {
    const std::string op = HV_TRY(check_core_operation(w.app, "main", page_url, name));
    if (auto answer = core_operation_answer(w.app.settings, op)) return std::move(*answer);
    if (op == "app.host_version") {
        return Json(std::to_string(webkit_get_major_version()) + "." +
                    std::to_string(webkit_get_minor_version()) + "." +
                    std::to_string(webkit_get_micro_version()));
    }
    if (!w.window) return error("window not found");
    GtkWidget* widget = GTK_WIDGET(w.window);
    const int scale = gtk_widget_get_scale_factor(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (op == "window.start_dragging") {
        if (!w.pressed) return error("the mouse button is not pressed");
        gtk_window_begin_move_drag(w.window, w.press_button, static_cast<gint>(w.press_x),
                                   static_cast<gint>(w.press_y), w.press_time);
        return Json(nullptr);
    }
    if (op == "window.internal_toggle_maximize") {
        toggle_maximize(w);
        return Json(nullptr);
    }
    if (op == "window.title") return Json(gtk_window_get_title(w.window));
    if (op == "window.scale_factor") return Json(scale);
    if (op == "window.inner_size" || op == "window.outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        return size_json(width * scale, height * scale);
    }
    if (op == "window.inner_position" || op == "window.outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(w.window, &x, &y);
        return position_json(x * scale, y * scale);
    }
    if (op == "window.is_maximized") return Json(w.host.is_maximized());
    if (op == "window.is_minimized") return Json(w.host.is_minimized());
    if (op == "window.is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (op == "window.is_focused") return Json(gtk_window_is_active(w.window) == TRUE);
    if (op == "window.is_visible") return Json(gtk_widget_is_visible(widget) == TRUE);
    if (op == "window.is_decorated") return Json(gtk_window_get_decorated(w.window) == TRUE);
    if (op == "window.is_resizable") return Json(gtk_window_get_resizable(w.window) == TRUE);
    if (op == "window.is_maximizable" || op == "window.is_minimizable" ||
        op == "window.is_closable" || op == "window.is_enabled") {
        return Json(true);
    }
    if (op == "window.is_always_on_top") return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (op == "window.theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     nullptr);
        return Json(dark ? "dark" : "light");
    }
    if (op == "window.current_monitor") {
        return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
    }
    if (op == "window.primary_monitor") {
        return monitor_json(gdk_display_get_primary_monitor(display));
    }
    if (op == "window.available_monitors") {
        Json list = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        return list;
    }
    if (op == "window.cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        int x = 0, y = 0;
        if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        return position_json(x * scale, y * scale);
    }
    if (op == "webview.webview_size") {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
        return size_json(a.width * scale, a.height * scale);
    }
    if (op == "webview.webview_position") return position_json(0, 0);
    return error(op + " is not available on this platform");
}

}  // namespace halvorns::desktop
