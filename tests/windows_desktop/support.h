// What the desktop tests share: a stand-in web view that records what the program asks of it and
// raises the events a page would, a message pump, and a throw-away folder.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reload_keys.h"
#include "web_view.h"

namespace halvorns::windows::testing {

class StandInWebView final : public WebView {
  public:
    explicit StandInWebView(WebViewEvents& events) : events(events) {}

    void navigate(const std::string& url) override {
        navigations.push_back(url);
        page = url;
    }
    std::string source() override { return page; }
    void add_document_script(const std::string& script) override {
        document_scripts.push_back(script);
    }
    void evaluate(const std::string& script) override { evaluated.push_back(script); }
    void post_json(const std::string& json) override { posted.push_back(json); }
    void set_bounds(const RECT& r) override { bounds = r; }
    void set_color_scheme(Theme theme) override { color_scheme = theme; }
    void focus() override {}
    std::string engine_version() override { return version; }

    // A key going down in the page, reported as the engine reports it; true when the engine is
    // kept from acting on it.
    bool key_down(UINT key, bool repeat = false) {
        return on_page_key_down(key, repeat, events.reload_shortcut);
    }

    WebViewEvents& events;
    std::string page;
    std::vector<std::string> navigations;
    std::vector<std::string> document_scripts;
    std::vector<std::string> evaluated;
    std::vector<std::string> posted;
    RECT bounds{};
    Theme color_scheme = Theme::system;
    std::string version = "131.0.2903.112";
};

// Runs the thread's messages until `done` holds or `limit` passes; answers `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Runs the thread's messages for `span`, for checks that something did not happen.
inline void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

class TempFolder {
  public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        ::GetTempPathW(MAX_PATH, base);
        path_ = std::filesystem::path(base) /
                (L"halvorns-desktop-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++counter()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

}  // namespace halvorns::windows::testing
