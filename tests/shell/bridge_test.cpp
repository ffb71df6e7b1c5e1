// The page bridge rules through the driver: navigation and new-window decisions, how URLs leave
// the window, the shell channel, the sign-in deep link, second launch and the reload menu; and
// the exact initialization scripts.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/bridge.h"
#include "shell/page_scripts.h"
#include "shell/settings.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::DriverOptions;
using testing::TempDir;

// The effect lines (no "id") printed before the answer of the last host event.
std::vector<Json> effects(DriverClient& driver) {
    // Lines that carry an id are answers and are left out; the rest keep the order in which they
    // were printed, which the comparisons below depend on.
    std::vector<Json> out;
    for (Json& line : driver.drain()) {
        if (!line.contains("id")) out.push_back(std::move(line));
    }
    return out;
}

// The inner braces make a key and value pair, which the Json type turns into an object with one
// key, so the result is a list holding a single effect line.
std::vector<Json> only(const char* key, const Json& value) {
    return {Json{{key, value}}};
}

Json open(const std::string& url) {
    return {{"open", url}};
}
Json window(const std::string& action) {
    return {{"window", action}};
}

TEST(Bridge, PagesOfTheAppLoadAndOthersAreDeniedOrOpenedOutside) {
    TempDir home;
    DriverClient driver{home.path()};
    // The decision is the "ok" value of the answer, and the effects are what the shell does
    // besides, in order.
    struct Case {
        std::string url;
        std::string decision;
        std::vector<Json> effects;
    };
    const std::string track = "4uLU6hMCjMI75M1A2tKUQC";  // 22 characters
    // The app is recognised by its parsed host, ignoring letter case, port and http or https. A
    // host that merely begins with the app's name, or has it before an @, is another site. Denied
    // web and mailto URLs go to the opener; file and javascript URLs go nowhere. A Spotify link
    // becomes a spotify: URI with the language prefix, query and extra path parts dropped, and one
    // that does not qualify opens as an ordinary web page.
    const Case cases[] = {
        {"https://app.test.example/other/path?x=1", "allow", {}},
        {"http://app.test.example/plain", "allow", {}},
        {"https://APP.test.example:8443/port", "allow", {}},
        {"data:text/html,<p>hi</p>", "allow", {}},
        {"about:blank", "allow", {}},
        {"blob:https://app.test.example/1234", "allow", {}},
        {"https://elsewhere.example/page", "deny", {open("https://elsewhere.example/page")}},
        {"https://app.test.example.evil.example/",
         "deny",
         {open("https://app.test.example.evil.example/")}},
        {"https://app.test.example@evil.example/",
         "deny",
         {open("https://app.test.example@evil.example/")}},
        {"mailto:someone@example.com", "deny", {open("mailto:someone@example.com")}},
        {"file:///etc/passwd", "deny", {}},
        {"javascript:alert(1)", "deny", {}},
        {"spotify:track:" + track, "deny", {open("spotify:track:" + track)}},
        {"spotify:track:short", "deny", {}},
        {"https://open.spotify.com/intl-de/track/" + track + "?si=x",
         "deny",
         {open("spotify:track:" + track)}},
        {"https://open.spotify.com/album/" + track + "/extra",
         "deny",
         {open("spotify:album:" + track)}},
        // Not a reference: 15 characters, a "-" in the id, an unknown kind.
        {"https://open.spotify.com/track/4uLU6hMCjMI75M1",
         "deny",
         {open("https://open.spotify.com/track/4uLU6hMCjMI75M1")}},
        {"https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKU-QC",
         "deny",
         {open("https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKU-QC")}},
        {"https://open.spotify.com/user/" + track,
         "deny",
         {open("https://open.spotify.com/user/" + track)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(driver.host_event("navigate", {{"url", c.url}})["ok"], c.decision) << c.url;
        // The effects are read straight after the navigation, so that they belong to this URL and
        // not to the next case.
        EXPECT_EQ(effects(driver), c.effects) << c.url;
    }
    // New windows are refused for every URL, the app's own included, and leave through the
    // opener when they may.
    EXPECT_EQ(driver.host_event("new-window", {{"url", "https://app.test.example/x"}})["ok"],
              "deny");
    // As a navigation this host would be allowed with no effect. As a new window it is denied and
    // handed to the opener, while about:blank below is denied and not passed on.
    EXPECT_EQ(effects(driver), only("open", "https://app.test.example/x"));
    EXPECT_EQ(driver.host_event("new-window", {{"url", "about:blank"}})["ok"], "deny");
    EXPECT_EQ(effects(driver), std::vector<Json>{});
}

TEST(Bridge, SpotifyFallsBackToTheWebPlayer) {
    TempDir home;
    DriverOptions options;
    // The driver's opener is told to fail for spotify, which stands in for a machine where nothing
    // handles that scheme.
    options.arguments = {"--opener-fails", "spotify"};
    DriverClient driver{home.path(), options};
    const std::string id = "37i9dQZF1DXcBWIGoYBM5M";
    driver.host_event("new-window", {{"url", "https://open.spotify.com/intl-fr/playlist/" + id}});
    // Both attempts are recorded, the desktop URI first. The web address is rebuilt from the kind
    // and id, which is why the intl-fr part of the original link is gone from it.
    EXPECT_EQ(effects(driver),
              (std::vector<Json>{open("spotify:playlist:" + id),
                                 open("https://open.spotify.com/playlist/" + id)}));
    const std::string log = testing::shell_log(home.path());
    EXPECT_NE(log.find("spotify: no desktop client, opening the web player (T-1062)\n"),
              std::string::npos);
}

TEST(Bridge, TheShellChannelSetsTheThemeAndMovesTheWindowForTheAppOnly) {
    TempDir home;
    DriverClient driver{home.path()};
    // A channel URL is a command and not a page, so the navigation is answered with deny even when
    // the command is carried out. Only the effects tell the two cases apart.
    auto channel = [&](const std::string& url) {
        EXPECT_EQ(driver.host_event("navigate", {{"url", url}})["ok"], "deny") << url;
        return effects(driver);
    };
    // An unrelated query is ignored, and follow=system replaces the named theme with "system". The
    // theme name must still be a known one: blue is refused even with follow=system. The command
    // name is matched with its letter case, so Theme does nothing.
    EXPECT_EQ(channel("halvorns://theme/dark"), only("theme", "dark"));
    EXPECT_EQ(channel("halvorns://theme/light?x=1"), only("theme", "light"));
    EXPECT_EQ(channel("halvorns://theme/dark?follow=system"), only("theme", "system"));
    EXPECT_EQ(channel("halvorns://theme/blue?follow=system"), std::vector<Json>{});
    EXPECT_EQ(channel("halvorns://Theme/dark"), std::vector<Json>{});
    EXPECT_EQ(channel("halvorns://unknown/x"), std::vector<Json>{});

    // Window actions run in the background: wait for their effect lines.
    auto window_effect = [&](const std::string& url) {
        // The wait accepts the next line with a window key, whatever its action, so one action
        // must be collected before another is sent. If no line arrives the result is "none", which
        // fails the comparison instead of dereferencing an empty value.
        driver.host_event("navigate", {{"url", url}});
        auto line = driver.wait_for([](const Json& l) { return l.contains("window"); });
        return line ? (*line)["window"].get<std::string>() : std::string("none");
    };
    // The maximize command is a toggle: sent twice, it maximizes and then restores. The order of
    // these two checks therefore matters.
    EXPECT_EQ(window_effect("halvorns://window/maximize"), "maximize");
    EXPECT_EQ(window_effect("halvorns://window/maximize"), "unmaximize");
    EXPECT_EQ(window_effect("halvorns://window/minimize"), "minimize");
    EXPECT_EQ(window_effect("halvorns://window/close"), "close");

    // Pages other than the app's own cannot use the channel.
    for (const std::string page : {"data:text/html,x", "about:blank", "https://other.example/"}) {
        // The right to use the channel comes from the page that is loaded at the time, not from
        // the command URL, so the same commands are repeated under pages that are not the app's.
        driver.host_event("set-page", {{"url", page}});
        EXPECT_EQ(channel("halvorns://theme/dark"), std::vector<Json>{}) << page;
        // The returned effects are not compared here, because a window action may print its line
        // later. The count at the end of the test catches one that ran after all.
        channel("halvorns://window/minimize");
    }
    // Another port of the app host is the app host.
    driver.host_event("set-page", {{"url", "https://app.test.example:9999/"}});
    EXPECT_EQ(channel("halvorns://theme/light"), only("theme", "light"));
    EXPECT_EQ(window_effect("halvorns://window/minimize"), "minimize");
    // None of the refused window actions ran: exactly the five accepted ones.
    int windows = 0;
    // contains gives true or false, which adds 1 or 0. The expected five are maximize, unmaximize,
    // minimize and close from the first page, and the minimize from the other port. If the three
    // refused minimizes had run, the count would be 8.
    for (const Json& line : driver.all_lines()) windows += line.contains("window");
    EXPECT_EQ(windows, 5);
}

TEST(Bridge, ASignInCallbackCompletesSignInFromADeepLinkOrASecondLaunch) {
    TempDir home;
    DriverClient driver{home.path()};
    // Raising the window takes these three steps in this order, and the comparisons below fail if
    // the order changes.
    const std::vector<Json> raise = {window("show"), window("unminimize"), window("focus")};
    // The list is taken by value, so the raise lines are appended to a copy. They come last:
    // sign-in is started before the window is brought forward.
    auto with_raise = [&](std::vector<Json> first) {
        first.insert(first.end(), raise.begin(), raise.end());
        return first;
    };

    // Two callbacks arrive together but only the first is used, giving one eval and one raise. Its
    // query is passed on as it came, with %20 still encoded, and the fragment is dropped.
    driver.host_event("deep-link", {{"urls",
                                     {"halvorns://auth/callback?code=A%20b&state=1#frag",
                                      "halvorns://auth/callback?code=second"}}});
    EXPECT_EQ(effects(driver),
              with_raise({{{"eval",
                            "window.location.replace(\"https://app.test.example/auth/"
                            "callback?code=A%20b&state=1\");"}}}));
    // Without a query the target has no question mark either.
    driver.host_event("deep-link", {{"urls", {"halvorns://auth/callback"}}});
    EXPECT_EQ(effects(driver), with_raise({{{"eval",
                                             "window.location.replace(\"https://"
                                             "app.test.example/auth/callback\");"}}}));
    // A longer path, another host, another scheme and text that is no URL are each ignored
    // completely; the window is not raised for them.
    for (const std::string ignored :
         {"halvorns://auth/callback/x?code=1", "halvorns://other/callback",
          "https://auth/callback?code=1", "not a url"}) {
        driver.host_event("deep-link", {{"urls", {ignored}}});
        EXPECT_EQ(effects(driver), std::vector<Json>{}) << ignored;
    }

    // A second launch raises the window, and completes sign-in when it carries the callback.
    driver.host_event("second-launch", {{"args", {"/usr/bin/halvorns"}}});
    EXPECT_EQ(effects(driver), raise);
    driver.host_event("second-launch",
                      {{"args", {"/usr/bin/halvorns", "halvorns://auth/callback?code=Z"}}});
    // The nested helper expects the raise steps twice: once from completing the sign-in and once
    // from the second launch itself. That makes seven lines: the eval, then show, unminimize and
    // focus two times over.
    EXPECT_EQ(effects(driver), with_raise(with_raise({{{"eval",
                                                        "window.location.replace(\"https://"
                                                        "app.test.example/auth/callback?"
                                                        "code=Z\");"}}})));
}

TEST(Bridge, TheReloadMenuRunsTheReloadScriptAndPageLoadsAreLogged) {
    TempDir home;
    DriverClient driver{home.path()};
    // The menu item is answered by running a script in the page, and an unknown item has no
    // effect.
    driver.host_event("menu", {{"item", "reload"}});
    EXPECT_EQ(effects(driver), only("eval", kReloadScript));
    driver.host_event("menu", {{"item", "other"}});
    EXPECT_EQ(effects(driver), std::vector<Json>{});
    // A page that sets the guard receives an event and handles the reload itself; any other page
    // is reloaded directly. The page depends on both the guard's name and the event's name, so the
    // text is pinned.
    EXPECT_EQ(std::string(kReloadScript),
              "if (window.__HALVORNS_RELOAD_GUARD__) { window.dispatchEvent(new "
              "CustomEvent('halvorns:menu-reload')); } else { window.location.reload(); }");

    driver.host_event("page-load", {{"state", "started"}});
    driver.host_event("page-load", {{"state", "finished"}});
    EXPECT_EQ(driver.host_event("close-requested")["ok"], "close");
    const std::string log = testing::shell_log(home.path());
    // The newlines on both sides make the search match a whole line, not part of a longer one. The
    // leading one also means that some other line has to come before it in the log.
    EXPECT_NE(log.find("\nmain document loaded\n"), std::string::npos) << log;
}

TEST(Bridge, CloseMinimizesWhileRemoteAccessIsOn) {
    TempDir home;
    DriverClient driver{home.path()};
    // In a fresh home remote access is off, so closing really closes and no window action is
    // printed.
    EXPECT_EQ(driver.host_event("close-requested")["ok"], "close");
    EXPECT_EQ(effects(driver), std::vector<Json>{});
    const std::filesystem::path shared = home.path() / "shared";
    std::filesystem::create_directories(shared);
    // The answer to the confirmation dialog is queued before the call, so that it is ready when
    // turning on remote access asks for it.
    driver.send({{"queue", "dialog"}, {"answer", "Turn on"}});
    const Json turned_on = driver.call(
        "set_remote_access",
        {{"input", {{"on", true}, {"keepAwake", false}, {"folders", {shared.string()}}}}});
    // The rest of the test means nothing unless remote access was turned on, so a failure stops
    // here and prints the whole answer.
    ASSERT_EQ(turned_on["ok"]["on"], true) << dump_json(turned_on);
    // Lines left from turning remote access on are cleared, so that the effects checked below come
    // from the close request alone.
    driver.drain();
    // The same request that was answered with close above now gives minimize, both as the answer
    // and as a window action.
    EXPECT_EQ(driver.host_event("close-requested")["ok"], "minimize");
    EXPECT_EQ(effects(driver), std::vector<Json>{window("minimize")});
}

TEST(PageScripts, TheInjectedScriptsHaveTheirExactTexts) {
    // The text is a JavaScript object literal and not JSON: keys are bare and the version is in
    // single quotes. Adding, renaming or reordering a flag, or changing the version in the script,
    // means changing this text too.
    EXPECT_EQ(capability_script(build_settings()),
              "window.__HALVORNS_DESKTOP__ = { version: '0.9.13', themeChannel: true, nowPlaying: "
              "false, nowPlayingOptIn: false, localAgent: true, localApps: true, notifyChannel: "
              "true, badgeChannel: true, titlebarInset: 32, newWindow: true, harnesses: true, "
              "harnessRuns: true, targetBranch: true, builderEnv: true, systemTheme: true, "
              "downloads: true, halvornsMcp: true, ollama: true, execPolicy: true, remoteAccess: "
              "true, chromeRuns: true, uiSound: false, huddleAudio: false, appIcon: false, "
              "notifyPicture: false, webCacheClear: false, claudeAccounts: false, wholeGifs: "
              "true, windowControls: true };");
    // This is a second global object, separate from the capability list above, although both
    // contain a downloads flag.
    EXPECT_EQ(shell_object_script(), "window.__HALVORNS_SHELL__ = { downloads: true };");
}

}  // namespace
}  // namespace halvorns
