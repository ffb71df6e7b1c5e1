// Downloads on the web view: the core names the file and decides whether it may be saved and
// which origin mark it gets; this part carries that out and keeps the mark in place.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "main_window_private.h"
#include "platform/files.h"
#include "shell/downloads.h"
#include "shell/events.h"

namespace halvorns::desktop {
namespace {

struct DownloadState {
    App& app;
    std::string url;
    bool failed = false;
};

// WebKit writes user.xdg.origin.url itself (the whole download address) from a background job
// it starts just before it reports the download finished, so its write can land after ours.
// For a while after the mark, any attribute change to the file puts our mark back.
constexpr guint kMarkWatchSeconds = 10;

struct MarkWatch {
    g_object_ptr<GFileMonitor> monitor;
    std::string path;
    std::string mark;
    gulong handler = 0;
    ~MarkWatch() {
        g_signal_handler_disconnect(monitor.get(), handler);
        g_file_monitor_cancel(monitor.get());
    }
};

// Started before the mark is written, so no later write can slip past it; empty when the file
// cannot be watched.
g_object_ptr<GFileMonitor> watch_file(const std::string& path) {
    g_object_ptr<GFile> file(g_file_new_for_path(path.c_str()));
    return g_object_ptr<GFileMonitor>(
        g_file_monitor_file(file.get(), G_FILE_MONITOR_NONE, nullptr, nullptr));
}

void on_marked_file_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
    if (event != G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) return;
    auto* watch = static_cast<MarkWatch*>(data);
    // Our own write reports a change too: only a different value is rewritten.
    if (platform::downloaded_file_mark(watch->path) != watch->mark)
        (void)platform::mark_downloaded_file(watch->path, watch->mark);
}

void keep_mark(g_object_ptr<GFileMonitor> monitor, const std::string& path,
               const std::string& mark) {
    auto watch = std::make_unique<MarkWatch>();
    watch->monitor = std::move(monitor);
    watch->path = path;
    watch->mark = mark;
    watch->handler = g_signal_connect(watch->monitor.get(), "changed",
                                      G_CALLBACK(on_marked_file_changed), watch.get());
    // The timeout owns the watch: its end disconnects the handler and stops the monitor.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kMarkWatchSeconds, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
        watch.release(), destroy_owned<MarkWatch>);
}

std::string downloads_folder() {
    const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return dir ? dir : std::string(g_get_home_dir()) + "/Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* s = static_cast<DownloadState*>(data);
    const std::string folder = downloads_folder();
    g_mkdir_with_parents(folder.c_str(), 0700);
    const std::string dest = download_destination(folder, suggested ? suggested : "").string();
    if (on_download(s->app, s->url, dest) == Decision::allow) {
        webkit_download_set_destination(download, dest.c_str());
    } else {
        s->failed = true;
        webkit_download_cancel(download);
    }
    return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadState*>(data)->failed = true;
}

std::optional<std::string> destination_path(WebKitDownload* download) {
    const gchar* dest = webkit_download_get_destination(download);
    if (!dest) return std::nullopt;
    if (!g_str_has_prefix(dest, "file://")) return std::string(dest);
    g_str_ptr path(g_filename_from_uri(dest, nullptr, nullptr));
    if (!path) return std::nullopt;
    return std::string(path.get());
}

void on_finished(WebKitDownload* download, gpointer data) {
    auto* s = static_cast<DownloadState*>(data);
    const std::optional<std::string> path = destination_path(download);
    g_object_ptr<GFileMonitor> monitor;
    if (path && !s->failed) monitor = watch_file(*path);
    const std::optional<std::string> mark = on_download_finished(s->app, s->url, path, !s->failed);
    if (monitor && mark) keep_mark(std::move(monitor), *path, *mark);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // The download owns its state; its handlers go with it.
    DownloadState* state =
        set_owned_data(download, "halvorns-download",
                       std::make_unique<DownloadState>(DownloadState{w.app, uri ? uri : ""}));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void connect_downloads(Window& w) {
    // The web context outlives the window: the handler is disconnected with it.
    w.lasting_signals.connect(webkit_web_view_get_context(w.view), "download-started",
                              G_CALLBACK(on_download_started), &w);
}

}  // namespace halvorns::desktop
