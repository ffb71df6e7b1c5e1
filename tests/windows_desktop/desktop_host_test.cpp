// The Windows program's window, host and bridge around a stand-in web view: what the page can
// reach, what the shell channel and navigations do, downloads, the window's rules, theme, badge
// and dialogs. Wine has no WebView2 runtime; everything above the web view runs here for real.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <dwmapi.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "badge_icon.h"
#include "bridge.h"
#include "common/json.h"
#include "dialogs.h"
#include "main_window.h"
#include "shell/bridge.h"
#include "shell/events.h"
#include "support.h"
#include "support/files.h"
#include "toasts.h"
#include "wide.h"
#include "win_host.h"

namespace halvorns::windows::testing {
namespace {

using halvorns::testing::read_text;

constexpr const char* kAppUrl = "https://app.example.test";
constexpr const char* kAppPage = "https://app.example.test/home";

class RecordingToasts final : public ToastSink {
  public:
    Result<Unit> show(const Toast& toast, std::function<void()> on_click) override {
        std::lock_guard lock(mutex);
        shown.push_back(toast);
        clicks.push_back(std::move(on_click));
        return Unit{};
    }
    std::mutex mutex;
    std::vector<Toast> shown;
    std::vector<std::function<void()>> clicks;
};

std::filesystem::path log_file() {
    const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
    return local ? std::filesystem::path(local) / L"Halvorns" / L"Logs" / L"shell.log"
                 : std::filesystem::path();
}

// The shell log's lines written since it was made.
class LogWatch {
  public:
    LogWatch() : start_(read_text(log_file()).size()) {}
    std::string since() const {
        const std::string all = read_text(log_file());
        return all.size() > start_ ? all.substr(start_) : std::string();
    }

  private:
    std::size_t start_;
};

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto toasts = std::make_unique<RecordingToasts>();
        toasts_ = toasts.get();
        host_ = std::make_unique<WinHost>(system_dialogs(), std::move(toasts),
                                          [this](const std::string& url) {
                                              opened_.push_back(url);
                                              return true;
                                          });
        Settings settings = build_settings();
        settings.app_url = kAppUrl;
        app_ = std::make_unique<App>(settings, *host_);
        bridge_ = std::make_unique<Bridge>(*app_, *host_, downloads_.path());
        auto window = create_main_window(
            *app_, *host_, *bridge_,
            [this](HWND, WebViewEvents& events,
                   std::function<void(Result<std::unique_ptr<WebView>>)> ready) {
                auto view = std::make_unique<StandInWebView>(events);
                view_ = view.get();
                ready(std::unique_ptr<WebView>(std::move(view)));
            },
            [this](const std::string& why) { failure_ = why; }, [this] { ready_ = true; });
        ASSERT_TRUE(window) << window.error();
        window_ = *window;
        ASSERT_TRUE(ready_);
        ::ShowWindow(window_, SW_SHOWNORMAL);
        pump_for(std::chrono::milliseconds(50));
    }

    void TearDown() override {
        if (::IsWindow(window_)) ::DestroyWindow(window_);
        pump_for(std::chrono::milliseconds(20));
        bridge_.reset();
        app_.reset();
        host_.reset();
    }

    // A call as the top-level document would post it.
    void call(const std::string& source, const Json& message) {
        view_->events.message(source, dump_json(message));
    }

    // The answers posted to the page so far, parsed.
    std::vector<Json> posted() const {
        std::vector<Json> out;
        for (const std::string& text : view_->posted) out.push_back(*parse_json(text));
        return out;
    }

    TempFolder downloads_;
    RecordingToasts* toasts_ = nullptr;
    std::vector<std::string> opened_;
    std::unique_ptr<WinHost> host_;
    std::unique_ptr<App> app_;
    std::unique_ptr<Bridge> bridge_;
    StandInWebView* view_ = nullptr;
    HWND window_ = nullptr;
    std::string failure_;
    bool ready_ = false;
};

TEST_F(DesktopTest, TheWebViewGetsTheInitializationScriptsAndLoadsTheApp) {
    ASSERT_EQ(view_->navigations, std::vector<std::string>{app_->app_url.text});
    ASSERT_EQ(view_->document_scripts.size(), 3u);
    // The capability and shell objects are for top-level documents only; the page API is in
    // every document and answers only at the top.
    EXPECT_EQ(view_->document_scripts[0].rfind("if (window.top === window) {", 0), 0u);
    EXPECT_NE(view_->document_scripts[0].find("window.__HALVORNS_DESKTOP__ = { version: '"),
              std::string::npos);
    EXPECT_NE(view_->document_scripts[1].find("window.__HALVORNS_SHELL__ = { downloads: true };"),
              std::string::npos);
    EXPECT_NE(view_->document_scripts[2].find("window.top === window && window.chrome"),
              std::string::npos);
    EXPECT_TRUE(failure_.empty());
}

TEST_F(DesktopTest, OnlyTheAppOriginsDocumentGetsAnAnswer) {
    view_->page = kAppPage;
    // Documents of every other origin reach nothing, not even a refusal.
    for (const char* source :
         {"https://evil.example/", "http://app.example.test/home", "https://app.example.test:8443/",
          "https://app.example.test.evil.example/", "https://sub.app.example.test/", "about:blank",
          "data:text/html,hi", ""}) {
        call(source,
             Json{{"doc", "d"}, {"id", 1}, {"cmd", "validate_repo"}, {"args", Json::object()}});
    }
    pump_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(view_->posted.empty());

    call(kAppPage,
         Json{{"doc", "d"}, {"id", 7}, {"cmd", "validate_repo"}, {"args", Json::object()}});
    ASSERT_TRUE(pump_until([&] { return !view_->posted.empty(); }));
    const Json answer = posted().front();
    EXPECT_EQ(answer["doc"], "d");
    EXPECT_EQ(answer["id"], 7);
    EXPECT_EQ(answer["error"], "command validate_repo missing required key path");
}

TEST_F(DesktopTest, MalformedMessagesAreDroppedOrRefused) {
    view_->page = kAppPage;
    for (const char* text :
         {"not json", "[1,2]", "{\"id\":1,\"cmd\":\"x\"}", "{\"doc\":\"d\",\"cmd\":\"x\"}"})
        view_->events.message(kAppPage, text);
    pump_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(view_->posted.empty());

    call(kAppPage, Json{{"doc", "d"}, {"id", 2}, {"cmd", 5}});
    ASSERT_TRUE(pump_until([&] { return !view_->posted.empty(); }));
    EXPECT_EQ(posted().front()["error"], "invalid bridge message");
}

TEST_F(DesktopTest, AnswersGoOnlyToAnAppPage) {
    // The call came from the app, but by the time it is answered another site is on top.
    view_->page = "https://evil.example/";
    call(kAppPage,
         Json{{"doc", "d"}, {"id", 3}, {"cmd", "validate_repo"}, {"args", Json::object()}});
    pump_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(view_->posted.empty());
}

TEST_F(DesktopTest, CoreOperationsAnswerFromTheWindow) {
    view_->page = kAppPage;
    call(kAppPage, Json{{"doc", "d"}, {"id", 1}, {"cmd", "core:window.is_decorated"}});
    call(kAppPage, Json{{"doc", "d"}, {"id", 2}, {"cmd", "core:window.scale_factor"}});
    // The program's version is the build's; the web-view shell's is its engine's.
    call(kAppPage, Json{{"doc", "d"}, {"id", 3}, {"cmd", "core:app.version"}});
    call(kAppPage, Json{{"doc", "d"}, {"id", 4}, {"cmd", "core:app.host_version"}});
    ASSERT_TRUE(pump_until([&] { return view_->posted.size() == 4; }));
    EXPECT_EQ(posted()[0]["ok"], false);
    EXPECT_EQ(posted()[1]["ok"], 1.0);
    EXPECT_EQ(posted()[2]["ok"], build_settings().version);
    EXPECT_EQ(posted()[3]["ok"], "131.0.2903.112");

    // An engine that has not told its version gets no made-up one.
    view_->version.clear();
    call(kAppPage, Json{{"doc", "d"}, {"id", 5}, {"cmd", "core:app.host_version"}});
    ASSERT_TRUE(pump_until([&] { return view_->posted.size() == 5; }));
    EXPECT_EQ(
        posted()[4],
        (Json{{"doc", "d"}, {"id", 5}, {"error", "the web view's version is not known yet"}}));
}

TEST_F(DesktopTest, ChannelMessagesOfOneTurnArriveInOnePost) {
    view_->page = kAppPage;
    ChannelPtr channel = host_->channel_from_arg(Json{{"__channel", 4}, {"__doc", "d"}});
    ASSERT_TRUE(channel);
    EXPECT_FALSE(host_->channel_from_arg(Json{{"__channel", 4}}));  // no document: no channel
    std::thread([channel] {
        for (int i = 0; i < 3; ++i) channel->send(Json{{"n", i}});
    }).join();
    ASSERT_TRUE(pump_until([&] { return !view_->posted.empty(); }));
    pump_for(std::chrono::milliseconds(50));
    ASSERT_EQ(view_->posted.size(), 1u);
    EXPECT_EQ(posted()[0],
              (Json{{"doc", "d"},
                    {"channels", Json::array({Json::array({4, 0, Json{{"n", 0}}}),
                                              Json::array({4, 1, Json{{"n", 1}}}),
                                              Json::array({4, 2, Json{{"n", 2}}})})}}));

    // A later turn is a later post, and the numbering goes on.
    channel->send(Json("again"));
    ASSERT_TRUE(pump_until([&] { return view_->posted.size() == 2; }));
    EXPECT_EQ(posted()[1]["channels"], Json::array({Json::array({4, 3, "again"})}));

    // Nothing reaches a page of another origin.
    view_->page = "https://evil.example/";
    channel->send(Json("secret"));
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(view_->posted.size(), 2u);
}

TEST_F(DesktopTest, TopLevelNavigationsAreDecidedAtOnce) {
    view_->page = kAppPage;
    struct Case {
        const char* url;
        bool user;
        bool allowed;
        const char* opened;  // handed to the system instead, or null
    };
    const Case cases[] = {
        {"https://app.example.test/other", false, true, nullptr},
        {"https://APP.example.test/x", true, true, nullptr},
        {"about:blank", false, true, nullptr},
        {"https://elsewhere.example/page", true, false, "https://elsewhere.example/page"},
        {"https://elsewhere.example/redirected", false, false,
         "https://elsewhere.example/redirected"},
        {"mailto:someone@example.com", true, false, "mailto:someone@example.com"},
        {"file:///C:/Windows/win.ini", false, false, nullptr},
    };
    for (const Case& c : cases) {
        opened_.clear();
        EXPECT_EQ(view_->events.navigation(c.url, c.user), c.allowed) << c.url;
        if (c.opened)
            EXPECT_EQ(opened_, std::vector<std::string>{c.opened}) << c.url;
        else
            EXPECT_TRUE(opened_.empty()) << c.url;
    }
}

TEST_F(DesktopTest, FramesMayShowOtherSitesButNeverReachTheShellChannel) {
    view_->page = kAppPage;
    EXPECT_TRUE(view_->events.frame_navigation("https://video.example/embed/1", false));
    EXPECT_TRUE(opened_.empty());
    // A clicked link in a frame leaves the window like one in the page.
    EXPECT_FALSE(view_->events.frame_navigation("https://elsewhere.example/", true));
    EXPECT_EQ(opened_, std::vector<std::string>{"https://elsewhere.example/"});

    EXPECT_FALSE(view_->events.frame_navigation("halvorns://theme/dark", false));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(host_->shown_theme(), system_prefers_dark() ? Theme::dark : Theme::light);
    EXPECT_EQ(view_->color_scheme, Theme::system);
}

TEST_F(DesktopTest, TheShellChannelActsForTheAppPageOnly) {
    view_->page = kAppPage;
    EXPECT_FALSE(view_->events.navigation("halvorns://theme/dark", false));
    EXPECT_EQ(host_->shown_theme(), Theme::dark);
    EXPECT_EQ(view_->color_scheme, Theme::dark);
    EXPECT_FALSE(view_->events.navigation("halvorns://theme/light", true));
    EXPECT_EQ(host_->shown_theme(), Theme::light);
    EXPECT_EQ(view_->color_scheme, Theme::light);

    // Another site on top: the navigation is still refused, and nothing happens.
    view_->page = "https://evil.example/";
    EXPECT_FALSE(view_->events.navigation("halvorns://theme/dark", false));
    EXPECT_EQ(host_->shown_theme(), Theme::light);

    view_->page = kAppPage;
    EXPECT_FALSE(
        view_->events.navigation("halvorns://notify?title=Hello&body=World&url=/tasks/1", false));
    std::lock_guard lock(toasts_->mutex);
    ASSERT_EQ(toasts_->shown.size(), 1u);
    EXPECT_EQ(toasts_->shown[0].title, "Hello");
    EXPECT_EQ(toasts_->shown[0].body, "World");
}

TEST_F(DesktopTest, AClickedToastBringsTheWindowAndHandsTheLinkToTheLoadedPage) {
    view_->page = kAppPage;
    view_->events.load(PageLoad::started);
    view_->events.load(PageLoad::finished);
    EXPECT_FALSE(view_->events.navigation("halvorns://notify?title=T&url=/tasks/9", false));
    std::function<void()> click;
    {
        std::lock_guard lock(toasts_->mutex);
        ASSERT_EQ(toasts_->clicks.size(), 1u);
        click = toasts_->clicks[0];
    }
    ::ShowWindow(window_, SW_MINIMIZE);
    pump_for(std::chrono::milliseconds(50));
    std::thread(click).join();  // the notification system's thread
    ASSERT_TRUE(pump_until([&] {
        for (const auto& s : view_->evaluated)
            if (s.find("/tasks/9") != std::string::npos) return true;
        return false;
    }));
    ASSERT_TRUE(pump_until([&] { return !::IsIconic(window_); }));
}

TEST_F(DesktopTest, DownloadsFollowTheRefusalRules) {
    view_->page = kAppPage;
    LogWatch log;
    // A program from another origin is refused; nothing is saved.
    EXPECT_EQ(view_->events.download("https://evil.example/setup.exe",
                                     "C:\\Users\\x\\Downloads\\setup.exe"),
              std::nullopt);
    EXPECT_NE(log.since().find("download: refused a file that runs when opened, from "
                               "https://evil.example (P-1188 DESKTOP-5)"),
              std::string::npos)
        << log.since();
    // From the app's own origin, and any harmless file, it is saved under our name.
    const auto own = view_->events.download("https://app.example.test/files/tool.exe",
                                            "C:\\elsewhere\\tool.exe");
    ASSERT_TRUE(own);
    EXPECT_EQ(std::filesystem::path(*own), downloads_.path() / "tool.exe");
    std::ofstream(downloads_.path() / "notes.txt") << "taken";
    const auto notes = view_->events.download("https://files.example/notes.txt", "D:\\notes.txt");
    ASSERT_TRUE(notes);
    EXPECT_EQ(std::filesystem::path(*notes), downloads_.path() / "notes (1).txt");

    // Once saved, the file carries its origin mark.
    std::ofstream(*notes) << "hello";
    view_->events.download_finished("https://files.example/notes.txt", *notes, true);
    EXPECT_EQ(read_text(*notes + ":Zone.Identifier"),
              "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://files.example/\r\n");
}

TEST_F(DesktopTest, DeepLinksAndTheReloadShortcutRunInThePage) {
    view_->page = kAppPage;
    on_second_launch(*app_, {"C:\\Program Files\\Halvorns\\halvorns.exe",
                             "halvorns://auth/callback?code=abc&state=1"});
    pump_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(view_->evaluated.empty());
    EXPECT_EQ(
        view_->evaluated.back(),
        "window.location.replace(\"https://app.example.test/auth/callback?code=abc&state=1\");");
    view_->events.reload_shortcut();
    EXPECT_EQ(view_->evaluated.back(), kReloadScript);
}

// Holds down exactly the modifier keys in `held` in this thread's keyboard state, where the
// reload keys read them.
void hold_keys(std::initializer_list<int> held) {
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    for (int key : {VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_MENU,
                    VK_LMENU, VK_RMENU})
        keys[key] = 0;
    for (int key : held) keys[key] = 0x80;
    ::SetKeyboardState(keys);
}

// Every key the engine would reload the page by runs the shell's reload instead: a page with
// the reload guard gets "halvorns:menu-reload" and keeps its runs, any other page reloads.
TEST_F(DesktopTest, TheBrowsersReloadKeysRunTheShellsReloadOncePerPress) {
    view_->page = kAppPage;
    struct Case {
        UINT key;
        std::initializer_list<int> held;
        bool reload;
    };
    const Case cases[] = {
        {VK_F5, {}, true},
        {VK_F5, {VK_CONTROL}, true},
        {VK_F5, {VK_SHIFT}, true},
        {'R', {VK_CONTROL}, true},
        {'R', {VK_CONTROL, VK_SHIFT}, true},
        {VK_BROWSER_REFRESH, {}, true},
        {'R', {}, false},
        {'R', {VK_SHIFT}, false},
        {'R', {VK_CONTROL, VK_MENU}, false},  // AltGr+R types a character
        {VK_F5, {VK_MENU}, false},
        {'T', {VK_CONTROL}, false},
        {VK_F4, {}, false},
    };
    for (const Case& c : cases) {
        hold_keys(c.held);
        view_->evaluated.clear();
        EXPECT_EQ(view_->key_down(c.key), c.reload) << c.key;
        const std::vector<std::string> reloaded =
            c.reload ? std::vector<std::string>{kReloadScript} : std::vector<std::string>{};
        EXPECT_EQ(view_->evaluated, reloaded) << c.key;
        // Held down, the key stays kept from the engine and runs nothing more.
        EXPECT_EQ(view_->key_down(c.key, true), c.reload) << c.key;
        EXPECT_EQ(view_->evaluated, reloaded) << c.key;
    }
    hold_keys({});
}

TEST_F(DesktopTest, TheWindowOpensFramelessAtItsSizeCentredOnThePrimaryMonitor) {
    RECT window{};
    RECT client{};
    ::GetWindowRect(window_, &window);
    ::GetClientRect(window_, &client);
    const double scale = ::GetDpiForWindow(window_) / 96.0;
    EXPECT_EQ(window.right - window.left, static_cast<LONG>(kWindowWidth * scale));
    EXPECT_EQ(window.bottom - window.top, static_cast<LONG>(kWindowHeight * scale));
    // No frame: the client area is the whole window.
    EXPECT_EQ(client.right, window.right - window.left);
    EXPECT_EQ(client.bottom, window.bottom - window.top);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    EXPECT_LE(std::abs((window.left + window.right) - (info.rcWork.left + info.rcWork.right)), 1);
    EXPECT_LE(std::abs((window.top + window.bottom) - (info.rcWork.top + info.rcWork.bottom)), 1);

    MINMAXINFO limits{};
    ::SendMessageW(window_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, static_cast<LONG>(kMinWindowWidth * scale));
    EXPECT_EQ(limits.ptMinTrackSize.y, static_cast<LONG>(kMinWindowHeight * scale));

    // The web view leaves the resize strip free, and the strip resizes.
    const LONG border = static_cast<LONG>(kResizeBorder * scale);
    EXPECT_EQ(view_->bounds.left, border);
    EXPECT_EQ(view_->bounds.right, client.right - border);
    auto hit = [&](LONG x, LONG y) {
        return ::SendMessageW(window_, WM_NCHITTEST, 0, MAKELPARAM(x, y));
    };
    EXPECT_EQ(hit(window.left + 1, (window.top + window.bottom) / 2), HTLEFT);
    EXPECT_EQ(hit(window.right - 1, window.bottom - 1), HTBOTTOMRIGHT);
    EXPECT_EQ(hit(window.left + 1, window.top + 1), HTTOPLEFT);
    EXPECT_EQ(hit((window.left + window.right) / 2, window.top + 1), HTTOP);
    EXPECT_EQ(hit((window.left + window.right) / 2, (window.top + window.bottom) / 2), HTCLIENT);
}

TEST_F(DesktopTest, ClosingMinimizesWhileRemoteAccessIsOnAndEndsOtherwise) {
    {
        std::lock_guard lock(app_->remote.settings_lock);
        app_->remote.settings.on = true;
    }
    ::SendMessageW(window_, WM_CLOSE, 0, 0);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(::IsWindow(window_));
    EXPECT_TRUE(::IsIconic(window_));
    EXPECT_TRUE(host_->is_minimized());

    {
        std::lock_guard lock(app_->remote.settings_lock);
        app_->remote.settings.on = false;
    }
    ::SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(window_));
    EXPECT_FALSE(host_->window_exists());
    MSG quit;
    EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(DesktopTest, ThemeSetsTheTitleBarAndThePagesColourScheme) {
    host_->set_theme(Theme::dark);
    EXPECT_EQ(host_->shown_theme(), Theme::dark);
    EXPECT_EQ(view_->color_scheme, Theme::dark);
    host_->set_theme(Theme::system);
    EXPECT_EQ(view_->color_scheme, Theme::system);
    EXPECT_EQ(host_->shown_theme(), system_prefers_dark() ? Theme::dark : Theme::light);
}

TEST(BadgeIcon, CarriesThePicturesPixels) {
    OverlayPicture picture;
    picture.size = 16;
    picture.rgba.resize(16 * 16 * 4);
    for (int i = 0; i < 16 * 16; ++i) {
        picture.rgba[i * 4 + 0] = static_cast<std::uint8_t>(i);  // red
        picture.rgba[i * 4 + 1] = 0x20;
        picture.rgba[i * 4 + 2] = 0x40;
        picture.rgba[i * 4 + 3] = static_cast<std::uint8_t>(i % 2 ? 0xff : 0);
    }
    const OwnedIcon icon = overlay_icon(picture);
    ASSERT_TRUE(icon);
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon.get(), &info));
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = 16;
    bmi.bmiHeader.biHeight = -16;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(16 * 16 * 4);
    HDC dc = ::GetDC(nullptr);
    ASSERT_EQ(::GetDIBits(dc, info.hbmColor, 0, 16, bgra.data(), &bmi, DIB_RGB_COLORS), 16);
    ::ReleaseDC(nullptr, dc);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    for (int i : {0, 1, 77, 255}) {
        EXPECT_EQ(bgra[i * 4 + 2], static_cast<std::uint8_t>(i)) << i;
        EXPECT_EQ(bgra[i * 4 + 1], 0x20) << i;
        EXPECT_EQ(bgra[i * 4 + 0], 0x40) << i;
        EXPECT_EQ(bgra[i * 4 + 3], i % 2 ? 0xff : 0) << i;
    }
}

// The page's texts are the toast's text, never its markup.
TEST(Toasts, TitleAndBodyAreTextInTheToastsXml) {
    EXPECT_EQ(toast_xml("Build <done> & \"shipped\"", "it's 'fine'"),
              L"<toast><visual><binding template=\"ToastGeneric\"><text>Build &lt;done&gt; &amp; "
              L"&quot;shipped&quot;</text><text>it&apos;s &apos;fine&apos;</text></binding>"
              L"</visual></toast>");
    EXPECT_EQ(toast_xml("Grüße ✓", ""),
              L"<toast><visual><binding template=\"ToastGeneric\"><text>Grüße ✓</text><text>"
              L"</text></binding></visual></toast>");
}

// Wine has no notification system; the toast's way through the Windows Runtime ends in a
// reason the shell logs, never in a fault.
TEST(Toasts, WithoutANotificationSystemTheReasonComesBack) {
    const auto toasts = system_toasts(build_settings());
    bool clicked = false;
    const auto shown = toasts->show(Toast{"Title", "Body", std::nullopt}, [&] { clicked = true; });
    if (!shown) {
        EXPECT_FALSE(shown.error().empty());
    }
    EXPECT_FALSE(clicked);
}

TEST(BadgeIcon, RefusesAPictureThatIsNotAWholeSquare) {
    EXPECT_FALSE(overlay_icon(OverlayPicture{}));
    EXPECT_FALSE(overlay_icon(OverlayPicture{16, std::vector<std::uint8_t>(16 * 15 * 4)}));
}

// The system's task dialog, found on the screen as a person would see it.
struct FoundDialog {
    HWND window = nullptr;
    std::vector<std::pair<std::wstring, HWND>> texts;  // every child's text and window
};

FoundDialog find_dialog(const std::wstring& title) {
    FoundDialog found;
    found.window = ::FindWindowW(L"#32770", title.c_str());
    if (!found.window) return found;
    ::EnumChildWindows(
        found.window,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t text[512] = {};
            ::GetWindowTextW(child, text, 512);
            reinterpret_cast<FoundDialog*>(data)->texts.emplace_back(text, child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Closes the dialog titled `title` as its close box would, until it is gone.
void close_dialog(const std::wstring& title) {
    for (int i = 0; i < 250; ++i) {
        HWND left = ::FindWindowW(L"#32770", title.c_str());
        if (!left) return;
        ::PostMessageW(left, WM_CLOSE, 0, 0);
        ::Sleep(20);
    }
}

enum class Answer { press, close };

// The dialog runs its own loop on the window's thread (here the test's), and that loop cannot
// give up by itself: a thread of its own plays the person. It waits until the dialog shows the
// button `button` (the dialog's controls appear one by one, so an early look may see its texts
// without its buttons), then presses it or closes the dialog as its close box would. When that
// button never shows, the dialog is closed all the same, so that the test fails rather than
// hangs. Answers every text the dialog showed, one a line, or nothing when the button never
// showed.
std::wstring answer_dialog(const std::wstring& title, const std::wstring& button,
                           Answer how = Answer::press) {
    for (int i = 0; i < 1000; ++i) {
        const FoundDialog dialog = find_dialog(title);
        for (const auto& [text, child] : dialog.texts) {
            if (text != button) continue;
            std::wstring seen;
            for (const auto& entry : dialog.texts) seen += entry.first + L"\n";
            if (how == Answer::close)
                close_dialog(title);
            else
                ::PostMessageW(dialog.window, WM_COMMAND,
                               MAKEWPARAM(::GetDlgCtrlID(child), BN_CLICKED),
                               reinterpret_cast<LPARAM>(child));
            return seen;
        }
        ::Sleep(20);
    }
    close_dialog(title);
    return {};
}

TEST_F(DesktopTest, DialogsShowTheirTextsAndAnswerWithTheButtonChosen) {
    MessageBox box;
    box.title = "Allow full access?";
    box.body = "The agent may change files in C:\\work\\repo without asking.";
    box.icon = MessageBox::Icon::warning;
    box.buttons = {"Allow full access", "Cancel"};

    std::wstring seen;
    std::thread person([&] { seen = answer_dialog(L"Allow full access?", L"Cancel"); });
    std::optional<std::string> answer;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = host_->message_box(box);
        done = true;
    });
    const bool answered = pump_until([&] { return done.load(); });
    person.join();
    if (!answered) {
        // Let the worker go before failing.
        close_dialog(L"Allow full access?");
        pump_until([&] { return done.load(); });
    }
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_NE(seen.find(L"The agent may change files in C:\\work\\repo without asking."),
              std::wstring::npos)
        << narrow(seen);
    EXPECT_NE(seen.find(L"Allow full access"), std::wstring::npos) << narrow(seen);
    EXPECT_EQ(answer, "Cancel");

    // Closed without a button: no answer.
    done = false;
    std::thread closer([] { answer_dialog(L"Allow full access?", L"Cancel", Answer::close); });
    std::thread second([&] {
        answer = host_->message_box(box);
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    closer.join();
    second.join();
    EXPECT_EQ(answer, std::nullopt);
}

bool running_under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The execution state as Wine keeps it: one for the whole process where Windows keeps one per
// thread, so this thread sees the request the keep-awake thread holds. A one-time request (no
// ES_CONTINUOUS) changes nothing once a continuous state is set, and before that it leaves a
// state that is not zero, which the keep-awake thread would take for a refusal.
EXECUTION_STATE wine_execution_state() {
    return ::SetThreadExecutionState(ES_SYSTEM_REQUIRED);
}

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The current user's Run value named `name`, or nullopt when there is none.
std::optional<std::wstring> run_value(const wchar_t* name) {
    wchar_t data[2048] = {};
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

// Remote access turned on and changed by the page, as the person answers its question: keeping
// the computer awake and opening at login follow the settings, through the system's own
// services.
TEST_F(DesktopTest, RemoteAccessKeepsTheComputerAwakeAndOpensAtLoginAsTheSettingsSay) {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Halvorns");
    const bool wine = running_under_wine();
    TempFolder shared;
    view_->page = kAppPage;
    LogWatch log;

    std::thread person(
        [] { answer_dialog(L"Let your other devices send work to this computer?", L"Turn on"); });
    const Json on = {{"on", true},
                     {"folders", Json::array({narrow(shared.path().wstring())})},
                     {"keepAwake", true},
                     {"openAtLogin", true}};
    call(
        kAppPage,
        Json{{"doc", "d"}, {"id", 1}, {"cmd", "set_remote_access"}, {"args", Json{{"input", on}}}});
    const bool answered = pump_until([&] { return !view_->posted.empty(); });
    if (!answered) close_dialog(L"Let your other devices send work to this computer?");
    person.join();
    ASSERT_TRUE(answered);
    const Json first = posted().front();
    ASSERT_TRUE(first.contains("ok")) << dump_json(first);
    EXPECT_EQ(first["ok"]["on"], true);
    EXPECT_EQ(first["ok"]["keepAwake"], true);
    EXPECT_EQ(first["ok"]["openAtLogin"], true);

    // At login the system starts this very program, by its full path in quotes.
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(run_value(L"Halvorns"), L"\"" + std::wstring(self) + L"\"");
    EXPECT_NE(log.since().find("remote access: keeping this computer awake\n"), std::string::npos)
        << log.since();
    if (wine) {
        // The request is made on a thread of its own, soon after the answer.
        EXPECT_TRUE(pump_until(
            [] { return wine_execution_state() == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }));
    }

    // Both off again, with remote access still on: no question this time.
    const Json lighter = {{"on", true}, {"keepAwake", false}, {"openAtLogin", false}};
    call(kAppPage, Json{{"doc", "d"},
                        {"id", 2},
                        {"cmd", "set_remote_access"},
                        {"args", Json{{"input", lighter}}}});
    ASSERT_TRUE(pump_until([&] { return view_->posted.size() == 2; }));
    EXPECT_EQ(posted()[1]["ok"]["keepAwake"], false) << dump_json(posted()[1]);
    EXPECT_EQ(run_value(L"Halvorns"), std::nullopt);
    // Released before the answer: the system may sleep again.
    if (wine) {
        EXPECT_EQ(wine_execution_state(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
    }
    EXPECT_EQ(log.since().find("could not keep this computer awake"), std::string::npos)
        << log.since();

    call(kAppPage, Json{{"doc", "d"},
                        {"id", 3},
                        {"cmd", "set_remote_access"},
                        {"args", Json{{"input", Json{{"on", false}}}}}});
    ASSERT_TRUE(pump_until([&] { return view_->posted.size() == 3; }));
    EXPECT_EQ(posted()[2]["ok"]["on"], false) << dump_json(posted()[2]);
}

}  // namespace
}  // namespace halvorns::windows::testing
