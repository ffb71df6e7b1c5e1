// The main window: a frameless GTK window holding the web view, with the page bridge, the
// navigation, new-window, download and page-load handlers, the native Ctrl+R and the window
// events, and resizing by the window's edges.
#pragma once

#include <gtk/gtk.h>

namespace halvorns {
struct App;
namespace desktop {
class GtkHost;

// Creates the main window "main" (not shown yet) and starts loading the app URL.
GtkWindow* create_main_window(App& app, GtkHost& host, GtkApplication* application);

}  // namespace desktop
}  // namespace halvorns
