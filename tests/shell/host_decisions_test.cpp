// What the core decides for a host that only carries it out: the order in which a web view's
// navigations are judged, the name a download is saved under, and the access check of the
// window's own operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "shell/core_operations.h"
#include "shell/downloads.h"
#include "shell/events.h"
#include "shell/recording_host.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::RecordingHost;
using testing::TempDir;

// The core runs inside the test process against a host that only records what it is asked to do.
// `host` is declared before `app` because it is passed to the app's constructor, and it also
// outlives the app.
class HostDecisions : public ::testing::Test {
  protected:
    RecordingHost host;
    App app{testing::in_process_settings(), host};

    // Takes the recorded addresses and leaves the list empty, under the host's lock. Each check
    // therefore sees only what was opened since the one before it.
    std::vector<std::string> opened() {
        std::lock_guard lock(host.mutex);
        return std::exchange(host.opened, {});
    }
};

const std::string kTrack = "4uLU6hMCjMI75M1A2tKUQC";

TEST_F(HostDecisions, OnlyClickedLinksToOtherHostsLeaveBeforeTheResponse) {
    using V = NavigationVerdict;
    // `opened` lists what must have been handed to the system's opener for this navigation; empty
    // means nothing at all.
    struct Case {
        std::string url;
        NavigationCause cause;
        V verdict;
        std::vector<std::string> opened;
    };
    // The verdict depends on both address and cause: the same kind of foreign address waits for
    // its response when a page loads it, but is denied and opened outside when clicked. The second
    // row starts with the app's host name yet is another host, so hosts must be compared whole.
    // mailto: and spotify: leave whatever the cause given here, while file: is denied and opened
    // nowhere, even on a click.
    const Case cases[] = {
        // Another web host: an embedded frame may load it, so only its response tells.
        {"https://elsewhere.example/embed", NavigationCause::other, V::at_response, {}},
        {"https://app.test.example.evil.example/", NavigationCause::other, V::at_response, {}},
        // A click on a link to it leaves at once, from a frame too.
        {"https://elsewhere.example/page",
         NavigationCause::link_click,
         V::deny,
         {"https://elsewhere.example/page"}},
        {"https://app.test.example/other", NavigationCause::other, V::allow, {}},
        {"https://app.test.example/other", NavigationCause::link_click, V::allow, {}},
        {"data:text/html,x", NavigationCause::other, V::allow, {}},
        {"mailto:a@example.com", NavigationCause::other, V::deny, {"mailto:a@example.com"}},
        {"spotify:track:" + kTrack, NavigationCause::other, V::deny, {"spotify:track:" + kTrack}},
        {"file:///etc/passwd", NavigationCause::link_click, V::deny, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(on_navigation_request(app, c.url, c.cause), c.verdict) << c.url;
        // Checked for permitted rows too, where the list must be empty: an address must not load
        // in the window and open outside as well.
        EXPECT_EQ(opened(), c.opened) << c.url;
    }
}

TEST_F(HostDecisions, ATopLevelResponseOfAnotherHostLeavesThroughTheOpener) {
    // By now the navigation is known to be the top-level page and not an embedded frame, so the
    // decision put off by at_response can be made: deny it here and open it outside.
    EXPECT_EQ(on_top_level_response(app, "https://elsewhere.example/page"), Decision::deny);
    EXPECT_EQ(opened(), std::vector<std::string>{"https://elsewhere.example/page"});
    EXPECT_EQ(on_top_level_response(app, "https://app.test.example/x"), Decision::allow);
    EXPECT_EQ(on_top_level_response(app, "about:blank"), Decision::allow);
    EXPECT_EQ(opened(), std::vector<std::string>{});
}

TEST_F(HostDecisions, AFailedTopLevelLoadOfAnotherHostStillLeaves) {
    // True means the core has dealt with the failure by opening the address outside. A host that
    // is down sends no response, so without this path the link would lead nowhere.
    EXPECT_TRUE(on_top_level_load_failed(app, "https://elsewhere.example/down"));
    EXPECT_EQ(opened(), std::vector<std::string>{"https://elsewhere.example/down"});
    // The app's own pages and other schemes keep the web view's error handling.
    EXPECT_FALSE(on_top_level_load_failed(app, "https://app.test.example/down"));
    EXPECT_FALSE(on_top_level_load_failed(app, "file:///gone"));
    EXPECT_EQ(opened(), std::vector<std::string>{});
}

TEST(DownloadDestination, ABareNameInTheFolderThatTakesNoExistingFile) {
    TempDir dir;
    const std::filesystem::path folder = dir.path();
    // "report (1).pdf" exists as well, so the search for a free name has to go past its first try.
    for (const char* existing : {"report.pdf", "report (1).pdf", "archive.tar.gz", "notes"}) {
        std::ofstream(folder / existing) << "x";
    }
    // The number goes before the last extension, or at the end when there is none. For report.pdf,
    // (1) is taken and (2) is free; archive.tar.gz splits at its last dot and becomes "archive.tar
    // (1).gz". A trailing slash is dropped before the last piece is taken, so "dir/sub/" gives
    // "sub". Where no usable piece is left, the name is "download".
    const std::pair<std::string, std::string> cases[] = {
        {"new.txt", "new.txt"},
        {"report.pdf", "report (2).pdf"},
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"notes", "notes (1)"},
        // Only the last piece of a suggested path counts, and never one that names a folder.
        {"../../etc/passwd", "passwd"},
        {"dir/sub/", "sub"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"/", "download"},
        {"///", "download"},
    };
    for (const auto& [suggested, name] : cases) {
        EXPECT_EQ(download_destination(folder, suggested), folder / name) << suggested;
    }
}

// The check weighs window, page and operation together, and one that fails is enough to refuse.
TEST_F(HostDecisions, CoreOperationsPassTheCommandAccessCheck) {
    const std::string page = "https://app.test.example/home";
    auto allowed = check_core_operation(app, "main", page, "core:window.is_maximized");
    ASSERT_TRUE(allowed) << allowed.error();
    // On success the name comes back without its "core:" prefix, the form core_operation_answer
    // takes in the next test.
    EXPECT_EQ(*allowed, "window.is_maximized");
    // Each row breaks one condition: the page's host, its missing path, the window's label, or an
    // operation that isn't granted even to the app's own page in the main window.
    const struct {
        std::string window, page, name;
    } refused[] = {
        {"main", "https://elsewhere.example/", "core:app.version"},
        {"main", "https://app.test.example", "core:app.version"},  // no path: no grant
        {"other", page, "core:app.version"},
        {"main", page, "core:window.set_size"},
        {"main", page, "core:window.close"},
    };
    for (const auto& r : refused) {
        auto answer = check_core_operation(app, r.window, r.page, r.name);
        ASSERT_FALSE(answer) << r.name;
        // The text is the same whichever condition failed, and names the operation with its
        // prefix, as the caller wrote it.
        EXPECT_EQ(answer.error(), "Command " + r.name + " not allowed by ACL");
    }
}

TEST_F(HostDecisions, CoreOperationsWithoutAWindowAreAnsweredByTheCore) {
    EXPECT_EQ(core_operation_answer(app.settings, "app.version"), Json(app.settings.version));
    EXPECT_EQ(core_operation_answer(app.settings, "app.identifier"), Json(app.settings.identifier));
    EXPECT_EQ(core_operation_answer(app.settings, "app.supports_multiple_windows"), Json(false));
    EXPECT_EQ(core_operation_answer(app.settings, "window.get_all_windows"), Json::array({"main"}));
    EXPECT_EQ(core_operation_answer(app.settings, "webview.get_all_webviews"),
              Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}}));
    // nullopt isn't an error: it says that the core can't answer alone and that the operation
    // needs the window itself.
    EXPECT_EQ(core_operation_answer(app.settings, "window.title"), std::nullopt);
}

}  // namespace
}  // namespace halvorns
