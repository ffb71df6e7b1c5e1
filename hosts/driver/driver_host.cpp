/*
 * What the core asks of its host is turned into JSON lines on standard output, and questions are
 * answered from state that setters and queues supply beforehand. mutex_ guards the state that
 * changes and is released before a line is printed or a click handler runs. Output has a lock of
 * its own, so lines from several threads stay whole.
 */
#include "driver_host.h"

#include <cstdio>

#include "common/base64.h"

namespace halvorns::driver {

void Output::line(const Json& value) {
    std::string text = dump_json(value);
    text += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Standard output into a pipe is usually buffered in blocks; without the flush a reader
    // waiting for this line could wait forever.
    std::fflush(stdout);
}

namespace {

class DriverChannel final : public Channel {
  public:
    DriverChannel(Output& out, Json id) : out_(out), id_(std::move(id)) {}
    void send(Json message) override {
        Json line = Json::object();
        line["channel"] = id_;
        line["message"] = std::move(message);
        out_.line(line);
    }

  private:
    // Only a reference: a channel can be held longer than the host that made it, so the Output has
    // to outlive both.
    Output& out_;
    Json id_;
};

Json optional_text(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// The next answer the test queued; none queued stands for a dialog the person closed.
std::optional<std::string> take_answer(std::deque<std::optional<std::string>>& answers) {
    // The caller holds mutex_. With "Yes" and then an empty answer queued, three calls give "Yes",
    // then nullopt from the queue, then nullopt because the queue is empty.
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

}  // namespace

void DriverHost::eval_script(const std::string& script) {
    out_.line({{"eval", script}});
}

std::string DriverHost::current_url() {
    std::lock_guard lock(mutex_);
    return url_;
}

void DriverHost::set_current_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    url_ = url;
}

void DriverHost::window_action(WindowAction action) {
    {
        std::lock_guard lock(mutex_);
        // The two flags are independent: a maximized window that is minimized and then unminimized
        // is still maximized. Other actions change no flag but are printed all the same.
        switch (action) {
            case WindowAction::minimize:
                minimized_ = true;
                break;
            case WindowAction::unminimize:
                minimized_ = false;
                break;
            case WindowAction::maximize:
                maximized_ = true;
                break;
            case WindowAction::unmaximize:
                maximized_ = false;
                break;
            default:
                break;
        }
    }
    out_.line({{"window", window_action_name(action)}});
}

bool DriverHost::window_exists() {
    std::lock_guard lock(mutex_);
    return exists_;
}

void DriverHost::mark_destroyed() {
    std::lock_guard lock(mutex_);
    exists_ = false;
}

bool DriverHost::is_maximized() {
    std::lock_guard lock(mutex_);
    return maximized_;
}

bool DriverHost::is_minimized() {
    std::lock_guard lock(mutex_);
    return minimized_;
}

void DriverHost::set_theme(Theme theme) {
    out_.line({{"theme", theme_name(theme)}});
}

void DriverHost::set_overlay(const std::optional<OverlayPicture>& picture) {
    if (!picture) {
        out_.line({{"overlay", nullptr}});
        return;
    }
    const std::string bytes(picture->rgba.begin(), picture->rgba.end());
    Json o = Json::object();
    o["size"] = picture->size;
    o["rgba"] = base64_encode(bytes);
    out_.line({{"overlay", o}});
}

std::optional<double> DriverHost::scale_factor() {
    std::lock_guard lock(mutex_);
    return scale_;
}

void DriverHost::set_scale(std::optional<double> factor) {
    std::lock_guard lock(mutex_);
    scale_ = factor;
}

std::optional<std::string> DriverHost::message_box(const MessageBox& box) {
    std::optional<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        // Taken before printing so that the dialog's line can show the answer. It is returned as
        // queued, without a comparison with box.buttons.
        answer = take_answer(dialog_answers_);
    }
    Json d = Json::object();
    d["title"] = box.title;
    d["body"] = box.body;
    d["icon"] = box.icon == MessageBox::Icon::warning ? "warning" : "info";
    d["buttons"] = box.buttons;
    d["answer"] = optional_text(answer);
    out_.line({{"dialog", d}});
    return answer;
}

std::optional<std::string> DriverHost::pick_folder(const std::string&) {
    std::optional<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        answer = take_answer(picker_answers_);
    }
    Json p = Json::object();
    p["answer"] = optional_text(answer);
    out_.line({{"picker", p}});
    return answer;
}

void DriverHost::queue_dialog_answer(std::optional<std::string> label) {
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(std::move(label));
}

void DriverHost::queue_picker_answer(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    picker_answers_.push_back(std::move(path));
}

void DriverHost::show_toast(const Toast& toast, std::function<void()> on_click) {
    long long n;
    {
        std::lock_guard lock(mutex_);
        n = ++toasts_;
        // Stored before the line goes out, so a test that reads n and clicks at once finds the
        // handler. Numbers start at 1.
        toast_clicks_[n] = std::move(on_click);
    }
    Json t = Json::object();
    t["n"] = n;
    t["title"] = toast.title;
    t["body"] = toast.body;
    t["link"] = optional_text(toast.link);
    out_.line({{"toast", t}});
}

bool DriverHost::click_toast(long long n) {
    std::function<void()> click;
    {
        std::lock_guard lock(mutex_);
        auto it = toast_clicks_.find(n);
        if (it == toast_clicks_.end()) return false;
        // Copied, not moved, so the same toast can be clicked again. The copy runs after the lock
        // is released, since a handler that calls back into this host would otherwise block on
        // mutex_.
        click = it->second;
    }
    if (click) click();
    return true;
}

bool DriverHost::open_url(const std::string& url) {
    out_.line({{"open", url}});
    const auto colon = url.find(':');
    // "MAILTO:x" gives "mailto", and a URL without a colon gives an empty scheme. Entries in
    // failing_schemes_ match only if they are in lower case.
    std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return failing_schemes_.count(scheme) == 0;
}

ChannelPtr DriverHost::channel_from_arg(const Json& value) {
    // {"__channel": 3} makes a channel with id 3; a second key, or "3" as text, gives nullptr.
    if (!value.is_object() || value.size() != 1) return nullptr;
    auto it = value.find("__channel");
    if (it == value.end() || !it->is_number_integer()) return nullptr;
    return std::make_shared<DriverChannel>(out_, *it);
}

}  // namespace halvorns::driver
