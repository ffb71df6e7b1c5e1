// The page bridge and the web view's other reports on Windows: each report goes to the core's
// decision and the host carries it out. The web view only delivers; everything here runs on the
// window's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "web_view.h"

namespace halvorns {
struct App;
namespace windows {

class WinHost;

class Bridge {
  public:
    // Downloads are saved in `downloads_folder`.
    Bridge(App& app, WinHost& host, std::filesystem::path downloads_folder);

    // The web view's events, bound to this bridge.
    WebViewEvents events();

    // A message of the top-level document from `source`. Only the app's origin is heard; a
    // call answers on the same document with {"doc", "id", "ok" or "error"}.
    void on_message(const std::string& source, const std::string& text);
    // The top-level document's navigation: the shell channel, the app's own pages, outside links.
    bool on_navigation(const std::string& url, bool user_initiated);
    // A frame's navigation: never the shell channel; pages of other sites may load in a frame.
    bool on_frame_navigation(const std::string& url, bool user_initiated);
    void on_new_window(const std::string& url);
    std::optional<std::string> on_download(const std::string& url, const std::string& suggested);
    void on_download_finished(const std::string& url, const std::optional<std::string>& path,
                              bool success);
    void on_load(PageLoad state);
    void on_reload_shortcut();

  private:
    Result<Json> core_operation(const std::string& name, const std::string& page_url);

    App& app_;
    WinHost& host_;
    std::filesystem::path downloads_folder_;
};

}  // namespace windows
}  // namespace halvorns
