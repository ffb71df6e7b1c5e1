// Notifications and the badge: link rules, text cuts, click delivery and the overlay.
#include <gtest/gtest.h>

#include "app/app.h"
#include "badge/badge.h"
#include "common/base64.h"
#include "shell/events.h"
#include "shell/notifications.h"
#include "shell/recording_host.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::RecordingHost;
using testing::TempDir;

// Runs the core inside the test process against a recording host, so toasts, scripts, window
// actions and overlays can be read straight from its lists. Those lists grow until a test clears
// them, which is why some checks count on from earlier steps.
class Notifications : public ::testing::Test {
  protected:
    RecordingHost host;
    App app{testing::in_process_settings(), host};

    std::string repeat(const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    }
};

TEST_F(Notifications, ClickLinksAreOnlyPlainPathsOfTheApp) {
    // A link needs exactly one leading slash, valid UTF-8 and no control characters. Backslashes
    // are out because browsers read them as slashes: "/\" followed by a host would lead to that
    // host just as "//" does. A space and a lone percent sign are fine, since the link needn't be
    // encoded. A full address is refused even on the app's own host.
    const std::pair<std::string, bool> cases[] = {
        {"/runs/12?tab=log", true},
        {"/", true},
        {"/search?q=a b", true},
        {"/p\xc3\xa4th#frag", true},
        {"/100%", true},
        {"", false},
        {"runs/12", false},
        {"//evil.example/x", false},
        {"/a\\b", false},
        {"/\\evil.example", false},
        {"/a\nb", false},
        {"/a\tb", false},
        {"/a\x7f", false},
        {"/a\xc2\x85", false},  // U+0085, a C1 control
        {"/a\xc2\xa0", true},   // U+00A0 is not a control
        {"/\xff", false},
        {"https://app.test.example/runs", false},
        {"?q=1", false},
    };
    for (const auto& [link, accepted] : cases)
        EXPECT_EQ(is_accepted_click_link(app.app_url, link), accepted) << link;
}

// Six requests give four toasts: an empty or absent title drops the toast, while a link that isn't
// accepted is only left off.
TEST_F(Notifications, ToastTextsAndLinks) {
    const std::string e = "\xc3\xa9";  // two bytes, one character
    // The limits are 120 and 500 characters, not bytes. With two bytes per character, a cut by
    // bytes would keep only 60 of the 130 in the title, and at an odd limit would split one in
    // half.
    notify_action(app, repeat(e, 130), repeat(e, 600), "/runs/12?tab=log");
    notify_action(app, "Build done", std::nullopt, "//evil.example/x");
    notify_action(app, "", "body", "/x");
    notify_action(app, std::nullopt, "body", "/x");
    post_started_from_toast(app, "Studio Mac", "Fix the build");
    post_started_from_toast(app, std::nullopt, "Fix the build");

    // An assertion, because the lines after it index the list.
    ASSERT_EQ(host.toasts.size(), 4u);
    EXPECT_EQ(host.toasts[0].toast.title, repeat(e, 120));
    EXPECT_EQ(host.toasts[0].toast.body, repeat(e, 500));
    EXPECT_EQ(host.toasts[0].toast.link, "/runs/12?tab=log");
    EXPECT_EQ(host.toasts[1].toast.title, "Build done");
    EXPECT_EQ(host.toasts[1].toast.body, "");
    EXPECT_EQ(host.toasts[1].toast.link, std::nullopt);
    EXPECT_EQ(host.toasts[2].toast.title, "Started from Studio Mac");
    EXPECT_EQ(host.toasts[2].toast.body, "Fix the build");
    EXPECT_EQ(host.toasts[2].toast.link, std::nullopt);
    EXPECT_EQ(host.toasts[3].toast.title, "Started from another device");
}

// Walks one app through the life of a click: page loaded, page between documents, click too old,
// window gone. Steps build on the ones before, so they can't be reordered freely.
TEST_F(Notifications, ClicksReachThePageNowOrAfterTheNextLoad) {
    const std::string script =
        "window.__HALVORNS_NOTIFY_OPEN__ ? window.__HALVORNS_NOTIFY_OPEN__(\"/runs/12\") : "
        "(window.__HALVORNS_NOTIFY_PENDING__ = \"/runs/12\");";
    // The script asks the page for its open function and, if that isn't there yet, leaves the link
    // in a variable for the page to pick up. This covers a page that has loaded but hasn't set up
    // its handler.
    EXPECT_EQ(notify_click_script("/runs/12"), script);
    const std::vector<WindowAction> forward = {WindowAction::show, WindowAction::unminimize,
                                               WindowAction::focus};

    // Three toasts to click on later: index 0 opens run 12, index 1 has no link, and index 2 opens
    // run 13.
    post_toast(app, "t", "b", std::string("/runs/12"));
    post_toast(app, "t", "b", std::nullopt);
    post_toast(app, "t", "b", std::string("/runs/13"));

    // Page loaded: delivered at once.
    services_page_finished(app);
    host.toasts[0].on_click();
    // The window comes forward in this order: it is shown and restored first, because a hidden or
    // minimised window can't usefully take the focus.
    EXPECT_EQ(host.actions, forward);
    ASSERT_EQ(host.scripts.size(), 1u);
    EXPECT_EQ(host.scripts[0], script);

    // Without a link the window only comes forward.
    host.toasts[1].on_click();
    // The list wasn't cleared, so this is three actions from the first click and three from this
    // one.
    EXPECT_EQ(host.actions.size(), 6u);
    EXPECT_EQ(host.scripts.size(), 1u);

    // Between documents: kept, and the newer click replaces the older.
    services_page_started(app);
    host.toasts[0].on_click();
    host.toasts[2].on_click();
    // Still the one script from before: between documents nothing is run, since there is no page
    // to receive it. Only one click is kept, so run 13 takes the place of run 12.
    EXPECT_EQ(host.scripts.size(), 1u);
    services_page_finished(app);
    ASSERT_EQ(host.scripts.size(), 2u);
    EXPECT_EQ(host.scripts[1], notify_click_script("/runs/13"));
    // Taken once only.
    services_page_started(app);
    services_page_finished(app);
    EXPECT_EQ(host.scripts.size(), 2u);

    // A click kept for more than 119 seconds is dropped; one of 119 seconds is delivered.
    for (auto [age, delivered] : {std::pair{120, false}, std::pair{118, true}}) {
        // Each round starts a new document and keeps one click, then makes it look older than it
        // is, so the test needn't wait two minutes.
        services_page_started(app);
        host.toasts[0].on_click();
        {
            // pending_click is guarded by click_lock; the block releases the lock before
            // services_page_finished is called, which has to get at the same click.
            std::lock_guard lock(app.services.click_lock);
            // 120 seconds is past the limit whatever happens. 118 leaves a second to spare for the
            // time the test itself takes; at exactly 119 the result would hang on that.
            app.services.pending_click->recorded -= std::chrono::seconds(age);
        }
        const auto before = host.scripts.size();
        services_page_finished(app);
        EXPECT_EQ(host.scripts.size(), before + (delivered ? 1 : 0)) << age;
    }

    // No window: nothing at all, and nothing kept.
    host.exists = false;
    host.actions.clear();
    services_page_started(app);
    host.toasts[0].on_click();
    // The window is back before the page finishes loading, so a click that had wrongly been kept
    // would now be delivered and show up in the count.
    host.exists = true;
    const auto before = host.scripts.size();
    services_page_finished(app);
    EXPECT_TRUE(host.actions.empty());
    EXPECT_EQ(host.scripts.size(), before);
}

TEST_F(Notifications, BadgeCountsAreWholeNumbersAndAboveNineReadNinePlus) {
    struct Case {
        std::string path;
        bool acts;
        std::string label;  // empty: overlay removed
    };
    // The number follows the leading slashes, may carry one sign, and must fill the rest of the
    // path. It has to fit a signed 64-bit integer: the two limits act and one step beyond either
    // is ignored. Zero and below remove the badge, 1 to 9 show the digit, and more reads "9+".
    const Case cases[] = {
        {"/0", true, ""},
        {"/-3", true, ""},
        {"/+7", true, "7"},
        {"/1", true, "1"},
        {"/12", true, "9+"},
        {"/5000", true, "9+"},
        {"//7", true, "7"},
        {"/-9223372036854775808", true, ""},
        {"/9223372036854775807", true, "9+"},
        {"/", false, ""},
        {"/+", false, ""},
        {"/-", false, ""},
        {"/abc", false, ""},
        {"/1.5", false, ""},
        {"/ 5", false, ""},
        {"/+-5", false, ""},
        {"/9223372036854775808", false, ""},
        {"/-9223372036854775809", false, ""},
    };
    for (const Case& c : cases) {
        host.overlays.clear();
        badge_action(app, c.path);
        // Text that isn't a number leaves the badge alone: no overlay is set and none is removed.
        if (!c.acts) {
            EXPECT_TRUE(host.overlays.empty()) << c.path;
            continue;
        }
        ASSERT_EQ(host.overlays.size(), 1u) << c.path;
        if (c.label.empty()) {
            // An entry of nullopt is a request to remove the overlay, unlike an empty list, which
            // means the host wasn't called.
            EXPECT_EQ(host.overlays[0], std::nullopt) << c.path;
            // Negative numbers are stored as zero, so "/-3" leaves a count of 0 and not -3.
            EXPECT_EQ(badge_count(app), 0) << c.path;
        } else {
            ASSERT_TRUE(host.overlays[0]) << c.path;
            EXPECT_EQ(host.overlays[0]->size, 16);
            EXPECT_EQ(host.overlays[0]->rgba, badge::draw(16, c.label)) << c.path;
        }
    }
    // The stored count stays exact although the label reads "9+"; only the failure line caps it,
    // at 999.
    badge_action(app, "/5000");
    EXPECT_EQ(badge_count(app), 5000);
    EXPECT_EQ(badge_failure_line(badge_count(app), "no icon"), "badge 999 failed: no icon");
    EXPECT_EQ(badge_failure_line(0, "no icon"), "badge 0 failed: no icon");

    host.exists = false;
    host.overlays.clear();
    badge_action(app, "/3");
    EXPECT_TRUE(host.overlays.empty());
}

TEST_F(Notifications, BadgeFollowsTheScaleFactor) {
    // The side is 16 times the scale, with a ceiling of 64: 1.5 gives 24, while 5.0 would give 80
    // and is held at 64. A host that can't tell its scale gets 16.
    const std::pair<std::optional<double>, int> scales[] = {
        {1.0, 16}, {1.5, 24}, {2.0, 32}, {5.0, 64}, {std::nullopt, 16}};
    for (const auto& [scale, side] : scales) {
        host.scale = scale;
        host.overlays.clear();
        badge_action(app, "/4");
        ASSERT_EQ(host.overlays.size(), 1u);
        EXPECT_EQ(host.overlays[0]->size, side);
        EXPECT_EQ(host.overlays[0]->rgba, badge::draw(side, "4"));
    }
    // A badge on show is redrawn when the scale changes; none is drawn when there is no badge.
    host.overlays.clear();
    // The last round left the host without a scale, so the side of 32 can only come from the
    // factor passed in here.
    on_scale_changed(app, 2.0);
    ASSERT_EQ(host.overlays.size(), 1u);
    EXPECT_EQ(host.overlays[0]->size, 32);
    badge_action(app, "/0");
    // Removing the badge was itself recorded; clearing that leaves a list in which only a redraw
    // could show up.
    host.overlays.clear();
    on_scale_changed(app, 1.0);
    EXPECT_TRUE(host.overlays.empty());
}

// Through the driver: the shell channel's notify and badge actions, toast clicks, scale events.
class NotificationsDriver : public ::testing::Test {
  protected:
    TempDir home;
    DriverClient driver{home.path()};

    // The effect lines a host event caused (printed before its answer).
    std::vector<Json> effects(const std::string& kind, Json fields) {
        // Waits for the answer to the event. Effects are printed before it, so by then they can be
        // drained without waiting; lines with an "id" are answers to calls and are left out.
        driver.host_event(kind, std::move(fields));
        std::vector<Json> lines;
        for (Json& line : driver.drain())
            if (!line.contains("id")) lines.push_back(std::move(line));
        return lines;
    }
    std::vector<Json> navigate(const std::string& url) {
        return effects("navigate", {{"url", url}});
    }
};

TEST_F(NotificationsDriver, AClickedToastRaisesTheWindowAndReachesThePage) {
    // Marks the page as loaded first; otherwise the first click below would be kept instead of
    // delivered.
    effects("page-load", {{"state", "finished"}});
    // Both "+" and "%20" stand for a space in the query. `url` is given twice, and the last one
    // wins.
    auto lines = navigate(
        "halvorns://"
        "notify?title=Build+done&body=All%20green&url=%2Fruns%2F1&url=%2Fruns%2F12%3Ftab%3Dlog");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        Json::parse(
            R"({"toast":{"n":1,"title":"Build done","body":"All green","link":"/runs/12?tab=log"}})"));

    // A link that isn't accepted becomes null and a missing body becomes empty, but the toast is
    // still shown. Without a title, or with an empty one, there is no toast, as the next two calls
    // show.
    lines = navigate("halvorns://notify?title=Plain&url=%2F%2Fevil.example%2Fx");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["toast"]["link"], nullptr);
    EXPECT_EQ(lines[0]["toast"]["body"], "");
    EXPECT_TRUE(navigate("halvorns://notify?body=no+title").empty());
    EXPECT_TRUE(navigate("halvorns://notify?title=").empty());

    const Json deliver = {
        {"eval",
         "window.__HALVORNS_NOTIFY_OPEN__ ? window.__HALVORNS_NOTIFY_OPEN__(\"/runs/12?tab=log\") "
         ": (window.__HALVORNS_NOTIFY_PENDING__ = \"/runs/12?tab=log\");"}};
    const std::vector<Json> forward = {
        {{"window", "show"}}, {{"window", "unminimize"}}, {{"window", "focus"}}};
    std::vector<Json> expected = forward;
    expected.push_back(deliver);
    // The toast number is the `n` printed when it was shown, counted from 1. The window comes
    // forward before the script runs.
    EXPECT_EQ(effects("toast-click", {{"toast", 1}}), expected);
    EXPECT_EQ(effects("toast-click", {{"toast", 2}}), forward);

    // Clicked between documents: delivered once the next document has loaded.
    effects("page-load", {{"state", "started"}});
    EXPECT_EQ(effects("toast-click", {{"toast", 1}}), forward);
    // The load prints the script alone, because the window already came forward at the click. A
    // second finished load prints nothing, as the link has been used up.
    EXPECT_EQ(effects("page-load", {{"state", "finished"}}), std::vector<Json>{deliver});
    EXPECT_TRUE(effects("page-load", {{"state", "finished"}}).empty());

    // Only the app's own page may use the channel.
    effects("set-page", {{"url", "https://evil.example/"}});
    EXPECT_TRUE(navigate("halvorns://notify?title=Hi").empty());
    EXPECT_TRUE(navigate("halvorns://badge/3").empty());
}

TEST_F(NotificationsDriver, TheBadgeOverlayIsDrawnAtEachScale) {
    // Turns an overlay line into its side and raw pixels, so that it compares directly with a
    // picture drawn here by the same badge code.
    auto overlay = [](const Json& line) -> std::pair<int, std::string> {
        return {line["overlay"]["size"].get<int>(),
                base64_decode(line["overlay"]["rgba"].get<std::string>()).value()};
    };
    auto picture = [](int side, const char* label) {
        const auto rgba = badge::draw(side, label);
        return std::string(rgba.begin(), rgba.end());
    };
    auto lines = navigate("halvorns://badge/+7");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(overlay(lines[0]), std::make_pair(16, picture(16, "7")));

    // The badge stays at "7" throughout: each scale event has to redraw it once, without a new
    // badge request.
    const std::pair<double, int> scales[] = {{1.5, 24}, {2.0, 32}, {5.0, 64}, {1.0, 16}};
    for (const auto& [factor, side] : scales) {
        lines = effects("scale", {{"factor", factor}});
        ASSERT_EQ(lines.size(), 1u) << factor;
        EXPECT_EQ(overlay(lines[0]), std::make_pair(side, picture(side, "7"))) << factor;
    }
    // The redraw of "7" this causes is ignored. What matters is that the badge requested next is
    // drawn at the scale reported last.
    effects("scale", {{"factor", 2.0}});
    lines = navigate("halvorns://badge/12");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(overlay(lines[0]), std::make_pair(32, picture(32, "9+")));
    const std::vector<Json> removed = {Json::parse(R"({"overlay":null})")};
    // Each request for zero or less sends the removal, even when no badge is on show any more, as
    // the second one proves.
    EXPECT_EQ(navigate("halvorns://badge/0"), removed);
    EXPECT_EQ(navigate("halvorns://badge/-4"), removed);
    EXPECT_TRUE(navigate("halvorns://badge/abc").empty());
    EXPECT_TRUE(navigate("halvorns://badge/").empty());
    // No badge on show: a scale change draws nothing.
    EXPECT_TRUE(effects("scale", {{"factor", 1.0}}).empty());
}

}  // namespace
}  // namespace halvorns
