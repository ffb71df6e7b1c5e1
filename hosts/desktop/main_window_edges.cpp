// The frameless window's edges: the resize cursor near them and resizing from them, and the
// last mouse press, from which the page's title bar starts dragging the window.
#include <optional>

#include "main_window_private.h"
#include "shell/window_edges.h"

namespace halvorns::desktop {
namespace {

// Signal handlers on the web view let a window without a frame be resized by its edges and record
// the last mouse press. Motion and press both ask edge_at which edge, if any, lies under the
// pointer, so the cursor shown and the resize begun agree. The handlers share the Window record:
// motion keeps edge_cursor, press fills the press fields, release clears pressed. connect_edges
// passes that record as a raw pointer, so it needs an existing view and a Window that outlives the
// view's signals.
constexpr int kResizeBorder = 5;  // logical pixels at each edge that resize the window

std::optional<GdkWindowEdge> edge_at(Window& w, double x, double y) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (!gdk) return std::nullopt;
    const GdkWindowState state = gdk_window_get_state(gdk);
    // One matching flag is enough. A maximized, fullscreen or tiled window has no resize border
    // here, so presses along its rim go to the page.
    if (state &
        (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) {
        return std::nullopt;
    }
    // Measured on the view, not the window, because x and y come from events on the view and count
    // from its corner.
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(w.view));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(w.view));
    switch (resize_edge(x, y, width, height, kResizeBorder)) {
        case WindowEdge::none:
            return std::nullopt;
        case WindowEdge::north_west:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case WindowEdge::north_east:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case WindowEdge::south_west:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case WindowEdge::south_east:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
        case WindowEdge::north:
            return GDK_WINDOW_EDGE_NORTH;
        case WindowEdge::south:
            return GDK_WINDOW_EDGE_SOUTH;
        case WindowEdge::west:
            return GDK_WINDOW_EDGE_WEST;
        case WindowEdge::east:
            return GDK_WINDOW_EDGE_EAST;
    }
    return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return "se-resize";
        case GDK_WINDOW_EDGE_NORTH:
            return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH:
            return "s-resize";
        case GDK_WINDOW_EDGE_WEST:
            return "w-resize";
        case GDK_WINDOW_EDGE_EAST:
            return "e-resize";
    }
    return "default";
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    const auto edge = edge_at(w, event->x, event->y);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (edge) {
        g_object_ptr<GdkCursor> cursor(
            gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge)));
        // GDK takes its own reference to the cursor, so this one may end with the block.
        gdk_window_set_cursor(gdk, cursor.get());
        w.edge_cursor = true;
        return TRUE;  // the page does not see the pointer on the resize border
    }
    // The cursor is reset once, on the first motion off the border. Resetting it on every motion
    // would wipe out the cursors the page sets for links or text.
    if (w.edge_cursor) {
        gdk_window_set_cursor(gdk, nullptr);
        w.edge_cursor = false;
    }
    return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    // GTK reports a double or triple click as an extra event of another type after the plain
    // press; those are passed over.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    w.pressed = true;
    w.press_button = event->button;
    // Root coordinates, since GTK's calls for moving and resizing a window expect them; edge_at
    // below needs the view's own.
    w.press_x = event->x_root;
    w.press_y = event->y_root;
    w.press_time = event->time;
    if (event->button == GDK_BUTTON_PRIMARY) {
        if (const auto edge = edge_at(w, event->x, event->y)) {
            gtk_window_begin_resize_drag(w.window, *edge, static_cast<gint>(event->button),
                                         static_cast<gint>(event->x_root),
                                         static_cast<gint>(event->y_root), event->time);
            // TRUE ends the handling here, so the page does not see a press that began a resize.
            return TRUE;
        }
    }
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<Window*>(data)->pressed = false;
    return FALSE;
}

}  // namespace

void connect_edges(Window& w) {
    gtk_widget_add_events(GTK_WIDGET(w.view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                                  GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(w.view, "motion-notify-event", G_CALLBACK(on_motion), &w);
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
    g_signal_connect(w.view, "button-release-event", G_CALLBACK(on_button_release), &w);
}

}  // namespace halvorns::desktop
