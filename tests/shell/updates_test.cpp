// Updates: feed, versions, throttle, announcement, and installs of files signed with the real
// minisign tool and served by a local HTTP server.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "common/digest.h"
#include "platform/self_update.h"
#include "platform/update_http.h"
#include "shell/minisign.h"
#include "shell/recording_host.h"
#include "shell/update_feed.h"
#include "shell/update_fixture.h"
#include "shell/updates.h"
#include "support/scoped_env.h"

namespace halvorns {
namespace {

using namespace halvorns::testing;
namespace fs = std::filesystem;

// An update target reads "linux-" plus the architecture, so substr(6) drops those six characters:
// "linux-x86_64" leaves "x86_64" for {{arch}}.
TEST(UpdateFeed, FeedsComeOverHttpsOrFromThisComputer) {
    EXPECT_EQ(
        expand_feed_url("https://u.example/{{target}}/{{arch}}/{{current_version}}", "0.9.13"),
        "https://u.example/linux/" + update_target().substr(6) + "/0.9.13");
    // An address with no placeholders comes back unchanged, so a fixed file address works as a
    // feed too.
    EXPECT_EQ(expand_feed_url("https://u.example/latest.json", "0.9.13"),
              "https://u.example/latest.json");

    const std::pair<const char*, bool> addresses[] = {
        {"https://releases.example/latest.json", true},
        {"http://127.0.0.1:8080/f", true},
        {"http://localhost/f", true},
        {"http://[::1]:9/f", true},
        {"http://releases.example/latest.json", false},
        {"http://127.0.0.1.evil.example/f", false},
        {"ftp://releases.example/f", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"http://user@127.0.0.1/f", false},
        {"not a url", false},
    };
    for (const auto& [url, allowed] : addresses)
        EXPECT_EQ(platform::is_allowed_update_url(url), allowed) << url;
}

TEST(UpdateFeed, AFeedDocumentGivesAnOfferOrSaysWhatIsWrong) {
    const std::string t = "linux-x86_64";
    // The result has two layers: the outer one fails when the feed can't be used, the inner one is
    // empty when the feed is fine but offers nothing newer. Both must hold before the offer's
    // fields are read.
    auto offer = read_update_feed(
        feed_document("1.2.0", t, "https://d.example/p", "untrusted comment: x\nsig"), "0.9.13", t);
    ASSERT_TRUE(offer && *offer);
    EXPECT_EQ((*offer)->version, "1.2.0");
    EXPECT_EQ((*offer)->url, "https://d.example/p");
    EXPECT_EQ((*offer)->signature, "untrusted comment: x\nsig");
    // A signature given as base64 of the signature file reads the same.
    offer = read_update_feed(feed_document("1.2.0", t, "https://d.example/p",
                                           base64_encode("untrusted comment: x\nsig")),
                             "0.9.13", t);
    ASSERT_TRUE(offer && *offer);
    EXPECT_EQ((*offer)->signature, "untrusted comment: x\nsig");

    // An empty target makes feed_document write an empty platforms object. The answer is still "no
    // offer" and not "no entry for linux-x86_64", so the version is compared before the platform
    // is looked up.
    auto none = read_update_feed(feed_document("0.9.13", "", "", ""), "0.9.13", t);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // The texts are compared exactly because install_update hands them on:
    // RefusedUpdatesLeaveTheProgramAlone expects the same "no entry" sentence from a whole
    // install.
    const std::pair<std::string, std::string> errors[] = {
        {"[]", "the feed is not a JSON object"},
        {"{\"platforms\":{}}", "the feed has no version"},
        {"{\"version\":\"soon\",\"platforms\":{}}", "the feed's version soon is not a version"},
        {"{\"version\":\"1.0.0\"}", "the feed has no platforms"},
        {feed_document("1.0.0", "windows-x86_64", "https://d/p", "s"),
         "the feed has no entry for linux-x86_64"},
        {"{\"version\":\"1.0.0\",\"platforms\":{\"linux-x86_64\":{\"url\":\"https://d/p\"}}}",
         "the feed's entry for linux-x86_64 is incomplete"},
    };
    for (const auto& [doc, message] : errors) {
        auto r = read_update_feed(doc, "0.9.13", t);
        ASSERT_FALSE(r) << doc;
        EXPECT_EQ(r.error(), message);
    }
}

TEST(UpdateThrottle, OneCheckPerHalfHour) {
    Settings settings = build_settings();
    RecordingHost host;
    App app(settings, host);
    const auto t0 = std::chrono::steady_clock::now();
    using std::chrono::minutes;
    // may_check takes the time as an argument, so nothing sleeps here. Only an allowed check
    // restarts the half hour: the refusal at minute 29 doesn't count, or minute 31 would be
    // refused as well. After the check at 31, minute 60 is 29 minutes later and refused, while
    // minute 61 is exactly 30 later and allowed, so the limit itself is included.
    EXPECT_TRUE(may_check(app.services, t0));                 // at start
    EXPECT_FALSE(may_check(app.services, t0 + minutes(10)));  // focus 10 minutes later
    EXPECT_FALSE(may_check(app.services, t0 + minutes(29)));
    EXPECT_TRUE(may_check(app.services, t0 + minutes(31)));  // focus 31 minutes later
    EXPECT_FALSE(may_check(app.services, t0 + minutes(31) + minutes(29)));
    EXPECT_TRUE(may_check(app.services, t0 + minutes(61)));
}

// A dpkg database of one installed package, "halvorns", whose file list is `files`; dpkg's
// tools read it in place of the system's when DPKG_ADMINDIR names `dir`.
void write_package_database(const fs::path& dir, const std::vector<fs::path>& files) {
    // `updates` stays empty but belongs to the layout dpkg's tools expect, beside `status` and the
    // per-package lists in `info`.
    fs::create_directories(dir / "info");
    fs::create_directories(dir / "updates");
    write_text(dir / "status",
               "Package: halvorns\nStatus: install ok installed\nMaintainer: Halvorns "
               "<desktop@halvorns.com>\nArchitecture: amd64\nVersion: 0.9.13\nDescription: "
               "Halvorns desktop shell\n\n");
    // One path per line, the last one ended by a newline too. A second call on the same folder
    // replaces the list, which is how a test takes a file out of the package.
    std::string list;
    for (const fs::path& file : files) list += file.string() + "\n";
    write_text(dir / "info" / "halvorns.list", list);
}

// Only a path the database lists belongs to the package: taken literally (a folder name that
// reads as a pattern matches only itself), never a diversion's or a neighbour's.
TEST(UpdatePackageOwner, ListedPathsOnly) {
    TempDir dir;
    const fs::path db = dir.path() / "dpkg";
    // Read as a pattern, b[in] would match the folders "bi" and "bn" but not itself, and ha* would
    // match "hal". The cases below tell the two readings apart: the literal names are owned, while
    // bi/halvorns and hal are not. None of these program paths is created on disk, so the answers
    // come from the list alone.
    const fs::path bin = dir.path() / "b[in]";
    write_package_database(db, {dir.path(), bin, bin / "halvorns", bin / "ha*"});
    ScopedEnv env({{"DPKG_ADMINDIR", db.string()}});
    const std::pair<fs::path, std::optional<std::string>> cases[] = {
        {bin / "halvorns", "halvorns"},
        {bin / "ha*", "halvorns"},
        {bin / "hal", std::nullopt},
        {dir.path() / "bi" / "halvorns", std::nullopt},
        {bin / "halvorns-driver", std::nullopt},
        {"/nowhere/halvorns", std::nullopt},
    };
    for (const auto& [path, package] : cases)
        EXPECT_EQ(platform::owning_package(path), package) << path;
}

// Gives each test its own web root, install folder, two signing keys and running server. A test
// signs a file under `www`, publishes a feed with serve_feed, then installs over `installed`,
// either in this process through install() or through a driver started with the same feed address
// and key.
class Updates : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(www);
        fs::create_directories(install_dir);
        // Both key pairs lie beside `www`, not in it, so the server doesn't offer them. Settings
        // name `key` as the update key; `other` makes signatures that are well formed but come
        // from the wrong signer.
        key = make_minisign_key(dir.path(), "update");
        other = make_minisign_key(dir.path(), "other");
        // The literal is split after \x7f because a hex escape takes every hex digit that follows:
        // joined, the E of ELF would become part of the number. The random tail makes the program
        // large and different in each run.
        program =
            "\x7f"
            "ELF new program " +
            random_bytes(200000);
        write_text(www / "halvorns-2", program);
        server = std::make_unique<UpdateServer>(www);
        // The old file is given mode 0755 so that a test can see whether the swapped-in program is
        // still executable.
        write_text(installed, "old program");
        fs::permissions(installed, fs::perms(0755));
    }

    // Needs the server running, since its port is part of the feed address. The address is plain
    // http, which the address rule allows for 127.0.0.1.
    Settings settings() const {
        Settings s = build_settings();
        s.app_url = "https://app.test.example";
        s.update_feed_url = server->url("feed.json");
        s.update_public_key = key.setting();
        return s;
    }

    void serve_feed(const std::string& document) { write_text(www / "feed.json", document); }

    // The signature goes into the feed as given and isn't checked against `file`, so a test can
    // pair a good signature with the wrong bytes.
    std::string feed_for(const std::string& signature, const std::string& file = "halvorns-2",
                         const std::string& version = "2.0.0") {
        return feed_document(version, update_target(), server->url(file), signature);
    }

    // No argument keeps the fixture's key, while an empty string is a value of its own and
    // configures an empty key. Each call makes a new host and App, so no offer or throttle time
    // carries over from one case to the next.
    Result<std::string> install(std::optional<std::string> key_setting = std::nullopt) {
        Settings s = settings();
        if (key_setting) s.update_public_key = *key_setting;
        RecordingHost host;
        App app(s, host);
        return install_update(app, installed);
    }

    // The order of these members matters. The paths are built from `dir`, so it comes first, and
    // `server` comes last so that it is destroyed first: its process is stopped while the folder
    // it serves still exists.
    TempDir dir;
    fs::path www = dir.path() / "www";
    fs::path install_dir = dir.path() / "bin";
    fs::path installed = install_dir / "halvorns";
    MinisignKeyPair key, other;
    std::string program;
    std::unique_ptr<UpdateServer> server;
};

TEST_F(Updates, GoodSignatureInstalls) {
    const std::string prehashed = minisign_sign(key, www / "halvorns-2");
    // The signature is plain text of several lines here, which makes the base64 case below a
    // different form of input and not the same one twice.
    ASSERT_NE(prehashed.find("\n"), std::string::npos);
    const std::string legacy_file = (www / "legacy").string();
    write_text(legacy_file, program);
    const std::string legacy = minisign_sign(key, legacy_file, true);

    const std::pair<std::string, std::string> feeds[] = {
        {"prehashed", feed_for(prehashed)},
        {"legacy", feed_for(legacy, "legacy")},
        {"base64 signature", feed_for(base64_encode(prehashed))},
    };
    for (const auto& [name, feed] : feeds) {
        // The old contents are put back for each form; otherwise the second and third rounds would
        // find the new program already there and pass without installing anything.
        write_text(installed, "old program");
        serve_feed(feed);
        auto result = install();
        ASSERT_TRUE(result) << name << ": " << result.error();
        EXPECT_EQ(*result, "2.0.0");
        EXPECT_EQ(read_text(installed), program) << name;
        EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms(0755)) << name;
        // The swap leaves nothing else behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(install_dir), fs::directory_iterator()), 1);
    }
    // The server logs a request as path, tab, Accept header, newline, so this also shows that the
    // download asked for application/octet-stream.
    EXPECT_NE(server->requests().find("/halvorns-2\tapplication/octet-stream\n"), std::string::npos)
        << server->requests();
}

TEST_F(Updates, RefusedUpdatesLeaveTheProgramAlone) {
    const std::string good = minisign_sign(key, www / "halvorns-2");

    // One bit changes and the length stays the same, so nothing but the signature over the
    // contents can tell this file from the good one.
    std::string flipped = program;
    flipped[1000] = static_cast<char>(flipped[1000] ^ 0x01);
    write_text(www / "flipped", flipped);

    write_text(www / "by-other", program);
    const std::string by_other = minisign_sign(other, www / "by-other");

    // The trusted comment is the third line; change one letter of it.
    std::string damaged = good;
    // The search includes the comment's text because the first line, "untrusted comment: ...",
    // also contains "trusted comment: ". That prefix is 17 characters long, so at + 17 is the h of
    // "halvorns". The file's own signature still holds; only the global signature covers this
    // line.
    const auto at = damaged.find("trusted comment: halvorns update");
    ASSERT_NE(at, std::string::npos);
    damaged[at + 17] = 'H';

    // The global signature line (the fourth) with its last base64 group changed.
    std::string damaged_global = good;
    // The global signature is 64 bytes, so its base64 ends in a group of two characters and "==",
    // and last - 3 is the first of that group. It carries six bits of the final byte, so swapping
    // it for A or B changes the decoded signature while the line stays valid base64. The following
    // character has unused bits, where a change could decode to the same bytes.
    const auto last = damaged_global.find_last_not_of("\n");
    damaged_global[last - 3] = damaged_global[last - 3] == 'A' ? 'B' : 'A';

    struct Case {
        std::string name, feed;
        std::optional<std::string> key_setting;
        std::string error;
    };
    // Apart from the fault it is named for, a case is kept usable, so the error names that fault
    // alone. The http case, for example, carries a good signature and is stopped by its address.
    // The version cases rely on the running program being 0.9.13: an equal version is refused just
    // like an older one.
    const Case cases[] = {
        {"flipped byte",
         feed_for(good, "flipped"),
         {},
         "signature refused: signature verification failed"},
        {"another key",
         feed_for(by_other, "by-other"),
         {},
         "signature refused: the signature was made with another key"},
        {"another key configured", feed_for(good), other.setting(),
         "signature refused: the signature was made with another key"},
        {"damaged trusted comment",
         feed_for(damaged),
         {},
         "signature refused: the trusted comment's signature does not verify"},
        {"damaged global signature",
         feed_for(damaged_global),
         {},
         "signature refused: the trusted comment's signature does not verify"},
        {"not a signature", feed_for("hello"), {}, "signature refused: not a minisign signature"},
        {"missing platform entry",
         feed_document("2.0.0", "windows-x86_64", server->url("halvorns-2"), good),
         {},
         "the feed has no entry for " + update_target()},
        {"same version", feed_for(good, "halvorns-2", "0.9.13"), {}, "no newer version is offered"},
        {"older version",
         feed_for(good, "halvorns-2", "0.9.12"),
         {},
         "no newer version is offered"},
        {"plain http elsewhere",
         feed_document("2.0.0", update_target(), "http://downloads.example/halvorns-2", good),
         {},
         "download failed: refused address http://downloads.example/halvorns-2"},
        {"missing file", feed_for(good, "nothing-here"), {}, "download failed: HTTP status 404"},
        {"no key", feed_for(good), std::string(),
         "the update key is not valid: not a minisign public key"},
    };
    // A refusal must leave the old contents and no second file in the folder, so a rejected
    // download isn't left beside the program.
    for (const Case& c : cases) {
        serve_feed(c.feed);
        auto result = install(c.key_setting);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(read_text(installed), "old program") << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(install_dir), fs::directory_iterator()), 1);
    }
}

TEST_F(Updates, CheckAnnouncesANewerVersion) {
    // The script sets the global before it sends the event, so a listener finds the version there
    // already, and a page that starts listening later can still read it.
    const std::string announcement =
        "window.__HALVORNS_UPDATE__ = { version: \"2.0.0\" }; window.dispatchEvent(new "
        "CustomEvent('halvorns:update-available', { detail: { version: \"2.0.0\" } }));";
    EXPECT_EQ(update_announcement_script("2.0.0"), announcement);

    RecordingHost host;
    App app(settings(), host);
    // Nothing offered, nothing served, or no network: silence.
    serve_feed(feed_for("sig", "halvorns-2", "0.9.13"));
    // check_for_update doesn't apply the half-hour limit itself: the calls in this test follow
    // each other at once and the third one still announces. Whoever calls it has to ask may_check
    // first.
    check_for_update(app);
    fs::remove(www / "feed.json");
    check_for_update(app);
    EXPECT_TRUE(host.scripts.empty());
    // With no offer found so far, announcing evaluates nothing.
    announce_update(app);
    EXPECT_TRUE(host.scripts.empty());

    // "sig" is no valid signature, yet the version is announced: a check only reads the feed, and
    // the signature is verified when the update is installed.
    serve_feed(feed_for("sig"));
    check_for_update(app);
    ASSERT_EQ(host.scripts.size(), 1u);
    EXPECT_EQ(host.scripts[0], announcement);
    // Every later announcement (after each page load) repeats it; a later failing check keeps it.
    fs::remove(www / "feed.json");
    // The failing check adds no script and doesn't clear the offer, so the second script comes
    // from announce_update alone.
    check_for_update(app);
    announce_update(app);
    ASSERT_EQ(host.scripts.size(), 2u);
    EXPECT_EQ(host.scripts[1], announcement);
    // Without a window nothing is evaluated.
    host.exists = false;
    announce_update(app);
    EXPECT_EQ(host.scripts.size(), 2u);
}

// A feed that never answers holds nothing up: the program ends as soon as its input does.
TEST_F(Updates, StalledCheckDoesNotDelayTheEnd) {
    DriverOptions options;
    options.arguments = {"--update-feed", server->url("hang"), "--update-key", key.setting()};
    TempDir home;
    DriverClient driver{home.path(), options};
    // Waits up to 5 seconds (100 times 50 ms) until the request is logged. Without this the driver
    // could end before its check had begun, and the test would show nothing about a stalled one.
    for (int i = 0; i < 100 && server->requests().find("/hang") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(server->requests().find("/hang"), std::string::npos);
    // Left alone the request would take a minute to give up.
    EXPECT_EQ(driver.wait_exit(std::chrono::seconds(10)), 0);
}

// Through the driver: announced after the start-up check and after every page load; installed
// over the running program's file (a copy of the driver) when the page asks.
TEST_F(Updates, DriverAnnouncesAndInstallsOnRequest) {
    const std::string signature = minisign_sign(key, www / "halvorns-2");
    serve_feed(feed_for(signature));
    // The install replaces the file of the running program, so the driver runs from a copy and the
    // built one stays intact for other tests.
    const fs::path program_copy = install_dir / "halvorns-driver";
    fs::copy_file(HALVORNS_DRIVER_PATH, program_copy);

    DriverOptions options;
    options.program = program_copy.string();
    options.arguments = {"--update-feed", server->url("feed.json"), "--update-key", key.setting()};
    TempDir home;
    DriverClient driver{home.path(), options};
    const Json announcement = {{"eval", update_announcement_script("2.0.0")}};
    ASSERT_EQ(driver.wait_for([&](const Json& l) { return l == announcement; }), announcement);

    driver.host_event("page-load", {{"state", "started"}});
    driver.host_event("page-load", {{"state", "finished"}});
    EXPECT_EQ(
        driver.wait_for([&](const Json& l) { return l == announcement; }, std::chrono::seconds(5)),
        announcement);

    // Focus right after start: the throttle holds the check back (one feed request so far).
    driver.host_event("focus");
    // "deny" means only that the web view must not follow the address; the request itself is
    // taken. The install goes on after this answer, so the loop looks at the file for up to 20
    // seconds (200 times 100 ms).
    EXPECT_EQ(driver.host_event("navigate", {{"url", "halvorns://update"}})["ok"], "deny");
    for (int i = 0; i < 200 && read_text(program_copy) != program; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_text(program_copy), program);
    const std::string requests = server->requests();
    // The tab after the path ends the match at the full name, and each search resumes one
    // character after the last hit. Two requests mean that the install reads the feed again
    // instead of using the check's offer, and that the focus event caused none; a check on focus
    // would make it three.
    std::size_t feeds = 0;
    for (auto at = requests.find("/feed.json\t"); at != std::string::npos;
         at = requests.find("/feed.json\t", at + 1))
        ++feeds;
    EXPECT_EQ(feeds, 2u) << requests;  // the start-up check and the install
}

// A program the package manager installed: the check still announces the newer version, the
// install request leaves the file to the package manager and tells the page why, with nothing
// downloaded. The same program outside the package's list updates itself.
TEST_F(Updates, PackagedProgramLeavesUpdatesToThePackageManager) {
    const std::string signature = minisign_sign(key, www / "halvorns-2");
    serve_feed(feed_for(signature));
    const fs::path program_copy = install_dir / "halvorns-driver";
    fs::copy_file(HALVORNS_DRIVER_PATH, program_copy);
    const std::string before = read_text(program_copy);
    const fs::path db = dir.path() / "dpkg";
    // Lists the very copy the driver runs from. The driver is a separate process, so it learns of
    // this database through its own environment below.
    write_package_database(db, {install_dir, program_copy});

    DriverOptions options;
    options.program = program_copy.string();
    options.arguments = {"--update-feed", server->url("feed.json"), "--update-key", key.setting()};
    options.env["DPKG_ADMINDIR"] = db.string();
    TempDir home;
    DriverClient driver{home.path(), options};
    const Json announcement = {{"eval", update_announcement_script("2.0.0")}};
    ASSERT_EQ(driver.wait_for([&](const Json& l) { return l == announcement; }), announcement);

    EXPECT_EQ(driver.host_event("navigate", {{"url", "halvorns://update"}})["ok"], "deny");
    const std::string text = package_managed_update_text("halvorns");
    EXPECT_EQ(text,
              "updates of this program come from the system's package manager (package "
              "halvorns)");
    const Json refusal = {{"eval", update_error_script("2.0.0", text)}};
    EXPECT_EQ(refusal["eval"],
              "window.dispatchEvent(new CustomEvent('halvorns:update-error', { detail: { "
              "version: \"2.0.0\", error: \"updates of this program come from the system's "
              "package manager (package halvorns)\" } }));");
    // The refusal arrives as a script for the page, after the navigation has already been
    // answered. Waiting for it first gives the checks below their meaning: by then the request has
    // been dealt with.
    ASSERT_EQ(driver.wait_for([&](const Json& l) { return l == refusal; }), refusal);
    EXPECT_EQ(read_text(program_copy), before);
    // The two entries are the driver's copy and the old program from SetUp, so nothing was
    // downloaded into the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir), fs::directory_iterator()), 2);
    EXPECT_EQ(server->requests().find("/halvorns-2\t"), std::string::npos) << server->requests();

    // Listed no more (a per-user install beside it): the same request installs.
    write_package_database(db, {install_dir});
    RecordingHost host;
    App app(settings(), host);
    // This install runs in the test's own process, so the variable has to be set here as well; the
    // one in the driver's options reaches only the driver.
    ScopedEnv env({{"DPKG_ADMINDIR", db.string()}});
    auto installed_version = install_update(app, installed);
    ASSERT_TRUE(installed_version) << installed_version.error();
    EXPECT_EQ(read_text(installed), program);
    // A successful install evaluates nothing in the page.
    EXPECT_TRUE(host.scripts.empty());
}

}  // namespace
}  // namespace halvorns
