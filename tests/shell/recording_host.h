// A Host for in-process tests of the shell services: records what it is asked to do.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/host.h"
#include "shell/settings.h"

namespace halvorns::testing {

class RecordingHost final : public Host {
  public:
    struct ShownToast {
        Toast toast;
        std::function<void()> on_click;
    };

    void eval_script(const std::string& script) override {
        std::lock_guard lock(mutex);
        scripts.push_back(script);
    }
    std::string current_url() override { return url; }
    void window_action(WindowAction action) override {
        std::lock_guard lock(mutex);
        actions.push_back(action);
    }
    bool window_exists() override { return exists; }
    bool is_maximized() override { return false; }
    bool is_minimized() override { return false; }
    void set_theme(Theme) override {}
    void set_overlay(const std::optional<OverlayPicture>& picture) override {
        std::lock_guard lock(mutex);
        overlays.push_back(picture);
    }
    std::optional<double> scale_factor() override { return scale; }
    std::optional<std::string> message_box(const MessageBox&) override { return std::nullopt; }
    std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
    void show_toast(const Toast& toast, std::function<void()> on_click) override {
        std::lock_guard lock(mutex);
        toasts.push_back({toast, std::move(on_click)});
    }
    bool open_url(const std::string& url) override {
        std::lock_guard lock(mutex);
        opened.push_back(url);
        return true;
    }
    ChannelPtr channel_from_arg(const Json&) override { return nullptr; }

    std::mutex mutex;
    std::string url = "https://app.test.example/";
    bool exists = true;
    std::optional<double> scale = 1.0;
    std::vector<std::string> scripts;
    std::vector<WindowAction> actions;
    std::vector<std::optional<OverlayPicture>> overlays;
    std::vector<ShownToast> toasts;
    std::vector<std::string> opened;
};

// Settings for an App inside a test process: the test app's origin, and an update feed address
// where nothing answers, so no update check leaves this computer.
inline Settings in_process_settings() {
    Settings s = build_settings();
    s.app_url = "https://app.test.example";
    s.update_feed_url = "http://127.0.0.1:1/none";
    return s;
}

}  // namespace halvorns::testing
