// Kept apart: the X11 headers define names (Status, None, ...) that clash with the core's.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace halvorns::desktop {

guint32 server_time(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
#endif
    (void)widget;
    return GDK_CURRENT_TIME;
}

}  // namespace halvorns::desktop
