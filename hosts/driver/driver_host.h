// The driver's Host: prints every effect as one JSON line and answers dialogs and pickers from
// queues the test fills.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "common/json.h"
#include "shell/host.h"

namespace halvorns::driver {

// Serialises output lines; each line is written and flushed whole.
class Output {
  public:
    void line(const Json& value);

  private:
    std::mutex mutex_;
};

class DriverHost final : public Host {
  public:
    DriverHost(Output& out, std::set<std::string> failing_schemes)
        : out_(out), failing_schemes_(std::move(failing_schemes)) {}

    void eval_script(const std::string& script) override;
    std::string current_url() override;
    void window_action(WindowAction action) override;
    bool window_exists() override;
    bool is_maximized() override;
    bool is_minimized() override;
    void set_theme(Theme theme) override;
    void set_overlay(const std::optional<OverlayPicture>& picture) override;
    std::optional<double> scale_factor() override;
    std::optional<std::string> message_box(const MessageBox& box) override;
    std::optional<std::string> pick_folder(const std::string& title) override;
    void show_toast(const Toast& toast, std::function<void()> on_click) override;
    bool open_url(const std::string& url) override;
    ChannelPtr channel_from_arg(const Json& value) override;

    void set_current_url(const std::string& url);
    void set_scale(std::optional<double> factor);
    void queue_dialog_answer(std::optional<std::string> label);
    void queue_picker_answer(std::optional<std::string> path);
    // Runs the click handler of toast `n`; false when there is none.
    bool click_toast(long long n);
    void mark_destroyed();

  private:
    Output& out_;
    std::set<std::string> failing_schemes_;
    std::mutex mutex_;
    std::string url_;
    bool exists_ = true;
    bool maximized_ = false;
    bool minimized_ = false;
    std::optional<double> scale_ = 1.0;
    std::deque<std::optional<std::string>> dialog_answers_;
    std::deque<std::optional<std::string>> picker_answers_;
    long long toasts_ = 0;
    std::map<long long, std::function<void()>> toast_clicks_;
};

}  // namespace halvorns::driver
