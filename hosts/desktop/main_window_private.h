// What the main window's parts share: the window record every callback gets, and the entry
// point of each part (core operations, page bridge, navigation, downloads, window edges).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "gobject_ptr.h"

namespace halvorns {
struct App;
namespace desktop {
class GtkHost;

struct Window {
    App& app;
    GtkHost& host;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // The last mouse press on the page: dragging the window starts from it.
    guint press_button = 0;
    gdouble press_x = 0;
    gdouble press_y = 0;
    guint32 press_time = 0;
    bool pressed = false;
    bool edge_cursor = false;
    // Handlers on objects that outlive the window (the web context, the content manager).
    SignalGuard lasting_signals;
};

// Answers a "core:" operation of the page at `page_url` once the core has let it through.
Result<Json> core_operation(Window& w, const std::string& name, const std::string& page_url);

// A content manager carrying the page bridge and the initialization scripts.
g_object_ptr<WebKitUserContentManager> bridge_content_manager(Window& w);

// What every document may show in its frames (see main_window_navigation.cpp).
extern const char* const kFramePolicy;

// Connects the navigation, new-window and page-load handlers of the web view.
void connect_navigation(Window& w);
// Connects the download handlers of the web view's context.
void connect_downloads(Window& w);
// Connects resizing by the window's edges and the mouse presses dragging starts from.
void connect_edges(Window& w);

}  // namespace desktop
}  // namespace halvorns
