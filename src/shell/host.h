// What the core asks of the window, the web view and the desktop around them. The desktop
// program implements it with GTK and WebKitGTK; the driver prints what it is asked to do.
// Every method may be called from any thread; the blocking ones (message_box, pick_folder) are
// called from worker threads only and wait for the person's answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace halvorns {

// A page-created channel passed as a command argument. Messages arrive at the page in the order
// they were sent; a channel whose page is gone drops them.
class Channel {
  public:
    virtual ~Channel() = default;
    virtual void send(Json message) = 0;
};
using ChannelPtr = std::shared_ptr<Channel>;

enum class WindowAction { show, unminimize, focus, minimize, maximize, unmaximize, close };
enum class Theme { dark, light, system };

const char* window_action_name(WindowAction action);
const char* theme_name(Theme theme);

struct MessageBox {
    enum class Icon { warning, info };
    std::string title;
    std::string body;
    Icon icon = Icon::info;
    std::vector<std::string> buttons;  // in the order shown; the accept button first
};

struct Toast {
    std::string title;
    std::string body;
    std::optional<std::string> link;
};

// A square RGBA picture, row by row, for the window's badge overlay.
struct OverlayPicture {
    int size = 0;
    std::vector<std::uint8_t> rgba;
};

class Host {
  public:
    virtual ~Host() = default;

    // The main window's page.
    virtual void eval_script(const std::string& script) = 0;
    virtual std::string current_url() = 0;

    // The main window. Failures are ignored by callers.
    virtual void window_action(WindowAction action) = 0;
    virtual bool window_exists() = 0;
    virtual bool is_maximized() = 0;
    virtual bool is_minimized() = 0;
    virtual void set_theme(Theme theme) = 0;
    virtual void set_overlay(const std::optional<OverlayPicture>& picture) = 0;
    virtual std::optional<double> scale_factor() = 0;

    // Shows a message box and waits; the label of the button chosen, nullopt when it was closed.
    virtual std::optional<std::string> message_box(const MessageBox& box) = 0;
    // Shows a folder picker and waits; the folder chosen, nullopt when cancelled.
    virtual std::optional<std::string> pick_folder(const std::string& title) = 0;

    // Shows a notification; `on_click` runs (on any thread) when the person clicks it.
    virtual void show_toast(const Toast& toast, std::function<void()> on_click) = 0;

    // Hands a URL to the system's default handler; false when that failed.
    virtual bool open_url(const std::string& url) = 0;

    // The channel a command argument stands for, or nullptr when the value is not a channel.
    virtual ChannelPtr channel_from_arg(const Json& value) = 0;
};

}  // namespace halvorns
