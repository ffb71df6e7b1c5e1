#include "main_window.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <thread>

#include "bridge_scripts.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "gtk_host.h"
#include "platform/files.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/commands.h"
#include "shell/core_operations.h"
#include "shell/events.h"
#include "shell/page_scripts.h"

namespace halvorns::desktop {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 832;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;
constexpr int kResizeBorder = 5;  // logical pixels at each edge that resize the window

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
};

// ---- core operations ---------------------------------------------------------------------------

Json size_json(int width, int height) {
    return Json{{"width", width}, {"height", height}};
}
Json position_json(int x, int y) {
    return Json{{"x", x}, {"y", y}};
}

Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    Json m = Json::object();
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

Result<Json> core_operation(Window& w, const std::string& name, const std::string& page_url) {
    if (!caller_allowed(w.app, "main", page_url) || !is_granted_core_operation(name)) {
        return error("Command " + name + " not allowed by ACL");
    }
    const std::string op = name.substr(kCoreOperationPrefix.size());
    const Settings& s = w.app.settings;
    if (op == "app.version") return Json(s.version);
    if (op == "app.identifier") return Json(s.identifier);
    if (op == "app.supports_multiple_windows") return Json(false);
    if (op == "app.host_version") {
        return Json(std::to_string(webkit_get_major_version()) + "." +
                    std::to_string(webkit_get_minor_version()) + "." +
                    std::to_string(webkit_get_micro_version()));
    }
    if (op == "window.get_all_windows") return Json::array({"main"});
    if (op == "webview.get_all_webviews") {
        return Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}});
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

// ---- the page bridge ---------------------------------------------------------------------------

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void send_reply(PendingReply pending, const Result<Json>& result) {
    Json answer = Json::object();
    if (result)
        answer["ok"] = result.value();
    else
        answer["error"] = result.error();
    std::string text = dump_json(answer);
    run_on_main([pending, text = std::move(text)] {
        JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
        webkit_script_message_reply_return_value(pending.reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(pending.reply);
        g_object_unref(pending.context);
    });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    PendingReply pending{webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    std::optional<Json> message;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        message = parse_json(text ? text : "");
        g_free(text);
    }
    if (!message || !message->is_object() || !(*message)["cmd"].is_string()) {
        send_reply(pending, error("invalid bridge message"));
        return TRUE;
    }
    Call call;
    call.name = (*message)["cmd"].get<std::string>();
    call.args = message->contains("args") ? (*message)["args"] : Json::object();
    if (call.args.is_null()) call.args = Json::object();
    // The page's URL as the web view knows it, checked again by the command layer.
    const char* uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
    call.origin = uri ? uri : "";
#ifdef HALVORNS_TESTBED
    // Test builds only: a worker thread streams `count` messages into a page channel.
    if (call.name == "testbed:stream" && caller_allowed(w.app, "main", call.origin)) {
        const Json count = call.args.value("count", Json(0));
        ChannelPtr channel = w.host.channel_from_arg(call.args.value("onEvent", Json()));
        if (!channel || !count.is_number_integer()) {
            send_reply(pending, error("testbed:stream needs count and onEvent"));
            return TRUE;
        }
        std::thread([channel, n = count.get<long long>()] {
            for (long long i = 0; i < n; ++i) channel->send(Json{{"n", i}});
        }).detach();
        send_reply(pending, Json(count));
        return TRUE;
    }
#endif
    if (starts_with(call.name, kCoreOperationPrefix)) {
        send_reply(pending, core_operation(w, call.name, call.origin));
        return TRUE;
    }
    dispatch(w.app, std::move(call),
             [pending](Result<Json> result) { send_reply(pending, result); });
    return TRUE;
}

void add_script(WebKitUserContentManager* manager, const std::string& source,
                WebKitUserContentInjectedFrames frames, const char* world,
                const char* const* allow) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), frames,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 allow, nullptr)
              : webkit_user_script_new(source.c_str(), frames,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// ---- navigation ---------------------------------------------------------------------------

// What every document may show in its frames, as if each response carried it in a
// Content-Security-Policy header (a page's own policy adds to it, never loosens it).
//
// The shell channel belongs to the app's top-level document. The navigation policy reports a
// frame's navigation like the top level's and never says which frame it is, and the one signal
// that does tell them apart, the response decision, comes only after a navigation was let
// through, which stops every load of the page first (a badge update would abort the page's
// requests). The web process, though, checks each navigation of a frame (an iframe, an object
// or an embed) against its parent document's frame-src and object-src before it asks for the
// navigation policy, and the top level has no parent. So a frame may show web, data:, blob: and
// about: documents only: a halvorns: URL in any frame, however it got there (the frame's own
// script, a form, a refresh, a redirect, a frame or data: document inside it), is refused
// there and never reaches the shell channel. The top level keeps every navigation it has.
// A frame that navigates the top level makes a top-level navigation, which no policy of a parent
// covers: WebKit refuses it to a frame of another site the user has never interacted with, but
// once the user has clicked into such a frame it goes through, and nothing the shell is told
// sets it apart from the top document's own.
constexpr const char* kFramePolicy =
    "frame-src * data: blob: about:; object-src * data: blob: about:";

bool is_web(const std::string& url) {
    const std::string scheme = url_scheme(url);
    return scheme == "http" || scheme == "https";
}

bool is_app_host(App& app, const std::string& url) {
    const auto host = url_host(url);
    return host && *host == app.app_url.host;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string url = uri ? uri : "";
            // Navigations of frames are reported here too and cannot be told apart from the
            // top level's. A clicked link to another host leaves at once (from a frame too);
            // any other web navigation to another host is judged once the response shows
            // whether it loads the top-level document, so embedded frames keep working.
            if (is_web(url) && !is_app_host(w.app, url) &&
                webkit_navigation_action_get_navigation_type(action) !=
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
                return FALSE;
            }
            if (on_navigate(w.app, url) == Decision::allow) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            on_new_window(w.app, uri ? uri : "");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
                return FALSE;
            const char* uri =
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            const std::string url = uri ? uri : "";
            if (is_web(url) && !is_app_host(w.app, url)) {
                on_navigate(w.app, url);  // opens it outside
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    on_new_window(w.app, uri ? uri : "");
    return nullptr;  // never a second window
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    // A new document replaces the old one at commit; a navigation that ends up refused or
    // downloaded never gets there.
    if (event == WEBKIT_LOAD_COMMITTED)
        on_page_load(w.app, PageLoad::started, uri ? uri : "");
    else if (event == WEBKIT_LOAD_FINISHED)
        on_page_load(w.app, PageLoad::finished, uri ? uri : "");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
    auto& w = *static_cast<Window*>(data);
    const std::string url = failing_uri ? failing_uri : "";
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;
    }
    // A top-level link to another host that failed before any response still leaves through
    // the opener, and the window keeps its page instead of an error page.
    if (is_web(url) && !is_app_host(w.app, url)) {
        on_navigate(w.app, url);
        return TRUE;
    }
    return FALSE;
}

// ---- downloads ---------------------------------------------------------------------------

std::string unique_destination(const std::string& folder, const std::string& suggested) {
    namespace fs = std::filesystem;
    gchar* base = g_path_get_basename(suggested.empty() ? "download" : suggested.c_str());
    std::string name = base;
    g_free(base);
    if (name == "." || name == "/" || name == "..") name = "download";
    fs::path path = fs::path(folder) / name;
    std::error_code ec;
    if (!fs::exists(path, ec)) return path.string();
    const fs::path stem = fs::path(name).stem();
    const fs::path ext = fs::path(name).extension();
    for (int i = 1; i < 10000; ++i) {
        fs::path candidate =
            fs::path(folder) / (stem.string() + " (" + std::to_string(i) + ")" + ext.string());
        if (!fs::exists(candidate, ec)) return candidate.string();
    }
    return path.string();
}

struct DownloadState {
    Window* window;
    std::string url;
    bool failed = false;
};

// WebKit writes user.xdg.origin.url itself (the whole download address) from a background job
// it starts just before it reports the download finished, so its write can land after ours.
// For a while after the mark, any attribute change to the file puts our mark back.
constexpr guint kMarkWatchSeconds = 10;

struct MarkWatch {
    GFileMonitor* monitor;
    std::string path;
    std::string mark;
};

// Started before the mark is written, so no later write can slip past it; nullptr when the file
// cannot be watched.
GFileMonitor* watch_file(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileMonitor* monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(file);
    return monitor;
}

void keep_mark(GFileMonitor* monitor, const std::string& path, const std::string& mark) {
    auto* watch = new MarkWatch{monitor, path, mark};
    g_signal_connect(
        monitor, "changed",
        G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
            if (event != G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) return;
            auto* w = static_cast<MarkWatch*>(data);
            // Our own write reports a change too: only a different value is
            // rewritten.
            if (platform::downloaded_file_mark(w->path) != w->mark)
                (void)platform::mark_downloaded_file(w->path, w->mark);
        }),
        watch);
    g_timeout_add_seconds(
        kMarkWatchSeconds,
        +[](gpointer data) -> gboolean {
            auto* w = static_cast<MarkWatch*>(data);
            g_signal_handlers_disconnect_by_data(w->monitor, w);
            g_file_monitor_cancel(w->monitor);
            g_object_unref(w->monitor);
            delete w;
            return G_SOURCE_REMOVE;
        },
        watch);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto* state = new DownloadState{w, uri ? uri : ""};
    g_object_set_data_full(G_OBJECT(download), "halvorns-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(
        download, "decide-destination",
        G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer data) -> gboolean {
            auto* s = static_cast<DownloadState*>(data);
            const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
            std::string folder = dir ? dir : std::string(g_get_home_dir()) + "/Downloads";
            g_mkdir_with_parents(folder.c_str(), 0700);
            const std::string dest = unique_destination(folder, suggested ? suggested : "");
            if (on_download(s->window->app, s->url, dest) == Decision::allow) {
                webkit_download_set_destination(d, dest.c_str());
            } else {
                s->failed = true;
                webkit_download_cancel(d);
            }
            return TRUE;
        }),
        state);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer data) {
                         static_cast<DownloadState*>(data)->failed = true;
                     }),
                     state);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer data) {
                         auto* s = static_cast<DownloadState*>(data);
                         std::optional<std::string> path;
                         if (const gchar* dest = webkit_download_get_destination(d)) {
                             if (g_str_has_prefix(dest, "file://")) {
                                 gchar* p = g_filename_from_uri(dest, nullptr, nullptr);
                                 if (p) path = p;
                                 g_free(p);
                             } else {
                                 path = dest;
                             }
                         }
                         GFileMonitor* monitor = path && !s->failed ? watch_file(*path) : nullptr;
                         const std::optional<std::string> mark =
                             on_download_finished(s->window->app, s->url, path, !s->failed);
                         if (monitor && mark)
                             keep_mark(monitor, *path, *mark);
                         else if (monitor)
                             g_object_unref(monitor);
                     }),
                     state);
}

// ---- edges and the mouse ---------------------------------------------------------------------

std::optional<GdkWindowEdge> edge_at(Window& w, double x, double y) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (!gdk) return std::nullopt;
    const GdkWindowState state = gdk_window_get_state(gdk);
    if (state &
        (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) {
        return std::nullopt;
    }
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(w.view));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(w.view));
    const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
    const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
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
        GdkCursor* cursor =
            gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge));
        gdk_window_set_cursor(gdk, cursor);
        if (cursor) g_object_unref(cursor);
        w.edge_cursor = true;
        return TRUE;  // the page does not see the pointer on the resize border
    }
    if (w.edge_cursor) {
        gdk_window_set_cursor(gdk, nullptr);
        w.edge_cursor = false;
    }
    return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    w.pressed = true;
    w.press_button = event->button;
    w.press_x = event->x_root;
    w.press_y = event->y_root;
    w.press_time = event->time;
    if (event->button == GDK_BUTTON_PRIMARY) {
        if (const auto edge = edge_at(w, event->x, event->y)) {
            gtk_window_begin_resize_drag(w.window, *edge, static_cast<gint>(event->button),
                                         static_cast<gint>(event->x_root),
                                         static_cast<gint>(event->y_root), event->time);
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

GtkWindow* create_main_window(App& app, GtkHost& host, GtkApplication* application) {
    auto* w = new Window{app, host};  // lives as long as the process

    // The page bridge and the two initialization scripts.
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    add_script(manager, capability_script(app.settings), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
               nullptr, nullptr);
    add_script(manager, shell_object_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr,
               nullptr);
    add_script(manager, page_api_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr, nullptr);
    // Allow-list patterns ignore ports; the relay checks the full origin itself.
    const std::string pattern = app.app_url.scheme + "://" + app.app_url.host + "/*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    add_script(manager, relay_script(app.app_url.origin), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
               kBridgeWorld, allow);
    g_signal_connect(manager,
                     (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(on_bridge_message), w);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler,
                                                                           kBridgeWorld);

    w->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager,
                                     "default-content-security-policy", kFramePolicy, nullptr));
    g_object_unref(manager);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    w->window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(w->window, app.settings.product_name.c_str());
    gtk_window_set_decorated(w->window, FALSE);
    gtk_window_set_default_size(w->window, kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    host.attach(app, w->window, w->view);

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
    g_signal_connect(webkit_web_view_get_context(w->view), "download-started",
                     G_CALLBACK(on_download_started), w);
    gtk_widget_add_events(GTK_WIDGET(w->view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                                   GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(w->view, "motion-notify-event", G_CALLBACK(on_motion), w);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
    g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_button_release), w);

    webkit_web_view_load_uri(w->view, app.app_url.text.c_str());
    shell_log("main window created");

    // The native Reload: Ctrl+R runs the reload script like the menu item "reload".
    GSimpleAction* reload = g_simple_action_new("reload", nullptr);
    g_signal_connect(reload, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                         on_menu(static_cast<Window*>(data)->app, "reload");
                     }),
                     w);
    g_action_map_add_action(G_ACTION_MAP(w->window), G_ACTION(reload));
    g_object_unref(reload);
    const char* const accels[] = {"<Control>r", nullptr};
    gtk_application_set_accels_for_action(application, "win.reload", accels);

    // Window events.
    g_signal_connect(w->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto& win = *static_cast<Window*>(data);
                         return on_close_requested(win.app) == CloseDecision::minimize;
                     }),
                     w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& win = *static_cast<Window*>(data);
                         win.host.detach();
                         win.window = nullptr;
                         win.view = nullptr;
                         on_destroyed(win.app);
                     }),
                     w);
    g_signal_connect(
        w->window, "window-state-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
            static_cast<Window*>(data)->host.note_window_state(event->new_window_state);
            return FALSE;
        }),
        w);
    g_signal_connect(w->window, "notify::is-active",
                     G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                         if (gtk_window_is_active(GTK_WINDOW(object))) {
                             on_focus(static_cast<Window*>(data)->app);
                         }
                     }),
                     w);
    g_signal_connect(w->window, "notify::scale-factor",
                     G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                         static_cast<Window*>(data)->host.note_scale(
                             gtk_widget_get_scale_factor(GTK_WIDGET(object)));
                     }),
                     w);
    gtk_widget_show(GTK_WIDGET(w->view));
    return w->window;
}

}  // namespace halvorns::desktop
