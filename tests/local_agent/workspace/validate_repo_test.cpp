// pick_repo_dir and validate_repo through the driver, with real git and real folders.
#include <gtest/gtest.h>

#include "git_repos.h"
#include "platform/files.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::GitWorld;
using testing::TempDir;
namespace fs = std::filesystem;

// Exercises folder picking and repository validation end to end, from the picker's answer to the
// report that later relies on it. World builds a temporary home and origins folder and starts the
// driver on that home. pick queues a picker answer and then runs the command, which saves the
// folder in a JSON list; validate then looks at the folder against that list. A validation that
// succeeds also admits the root it returns, which the tests confirm with git_run_report. A refusal
// is still an "ok" answer on the outside, with its own inner ok set to false.
struct World {
    // Declared first because the members below build their paths from it; it is also destroyed
    // last, after the driver.
    TempDir tmp;
    // Spells out the home path because the home member is declared later and is not initialised
    // yet at this point.
    GitWorld git{tmp.path() / "origins", tmp.path() / "home"};
    fs::path home = tmp.path() / "home";
    fs::path work = home / "work";
    // The comma expression creates home/work before the driver is constructed, so the folders
    // exist when it starts.
    DriverClient driver{(fs::create_directories(tmp.path() / "home/work"), home)};

    // The answer must be queued before the call. With nothing queued, the command behaves as if
    // the user had cancelled and gives null.
    Json pick(const fs::path& folder) {
        driver.send({{"queue", "picker"}, {"answer", folder.string()}});
        return driver.call("pick_repo_dir");
    }
    // The expectation is not fatal: if the driver answers with an error, the dump is logged and
    // null is returned, so the caller's own comparison fails as well.
    Json validate(const fs::path& path, const std::string& expected) {
        Json answer =
            driver.call("validate_repo", {{"path", path.string()}, {"expectedRepo", expected}});
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
        return answer.value("ok", Json());
    }
    fs::path picked_file() const {
        return home / ".local/share/com.halvorns.desktop/picked-folders.json";
    }
};

// Callers compare the whole object, so a refusal that leaks an origin, branch or root fails the
// test. anyFolder is true here in both modes and does not tell which one was used.
Json refusal(const std::string& message) {
    return {{"ok", false},
            {"originUrl", nullptr},
            {"matchesExpected", false},
            {"currentBranch", nullptr},
            {"dirty", false},
            {"error", message},
            {"root", nullptr},
            {"anyFolder", true}};
}

TEST(PickRepoDir, RemembersCanonicalFoldersNewestFirstAtMost200) {
    World w;
    const fs::path a = w.work / "a", b = w.work / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    fs::create_directory_symlink(a, w.work / "link-to-a");

    // The answer is the folder as the picker gave it; the list holds the canonical form.
    EXPECT_EQ(w.pick(w.work / "link-to-a").at("ok"), (w.work / "link-to-a").string());
    // Picks go link-to-a, b, a, so the list runs [a], [b, a], [a, b]: a repeated folder moves to
    // the front instead of appearing twice.
    w.pick(b);
    w.pick(a);
    // Compares the raw text, so the two-space indent and the lack of a final newline are fixed
    // too.
    EXPECT_EQ(*platform::read_file(w.picked_file()),
              "[\n  \"" + a.string() + "\",\n  \"" + b.string() + "\"\n]");

    // Cancelled: null, nothing changes. A system folder is answered but not remembered.
    EXPECT_EQ(w.driver.call("pick_repo_dir").at("ok"), nullptr);
    // The trailing slash survives, so the answer is not normalised even for a folder that is left
    // out of the list.
    EXPECT_EQ(w.pick("/usr/").at("ok"), "/usr/");
    EXPECT_EQ(*platform::read_file(w.picked_file()),
              "[\n  \"" + a.string() + "\",\n  \"" + b.string() + "\"\n]");
    EXPECT_FALSE(fs::exists(w.picked_file().string() + ".tmp"));

    // With a and b already listed, 200 new folders make 202 distinct picks, and the two oldest
    // must fall off the end.
    for (int i = 0; i < 200; ++i) {
        const fs::path f = w.work / "many" / std::to_string(i);
        fs::create_directories(f);
        w.pick(f);
    }
    auto list = parse_json(*platform::read_file(w.picked_file()));
    // Fatal checks, because front and back below need a parsed array that is not empty.
    ASSERT_TRUE(list && list->is_array());
    ASSERT_EQ(list->size(), 200u);
    EXPECT_EQ(list->front(), (w.work / "many" / "199").string());
    EXPECT_EQ(list->back(), (w.work / "many" / "0").string());  // a and b dropped
}

// An empty or blank expectedRepo selects this mode, where a folder needs no git repository but
// must exist, lie outside the system and have been picked.
TEST(ValidateRepo, AnyFolderModeTakesAPickedFolderOutsideTheSystem) {
    World w;
    const fs::path plain = w.work / "plain";
    const fs::path checkout = w.work / "widget";
    fs::create_directories(plain);
    w.git.make_origin("acme/widget");
    w.git.clone_as_hosted("acme/widget", checkout);

    // None of these first three folders was picked, yet each gets its more specific message, so
    // the pick check comes after the other two.
    EXPECT_EQ(w.validate(w.work / "missing", ""), refusal("that folder does not exist"));
    EXPECT_EQ(w.validate("/usr/share", ""), refusal("that folder is part of the system"));
    EXPECT_EQ(w.validate("/", ""), refusal("that folder is part of the system"));
    EXPECT_EQ(w.validate(plain, ""), refusal("that folder was not picked on this computer"));

    w.pick(plain);
    // The link is made after the pick and never picked itself. It passes because the path is
    // resolved first, and root then names the real folder.
    fs::create_directory_symlink(plain, w.work / "plain-link");
    Json expected = {{"ok", true},
                     {"originUrl", nullptr},
                     {"matchesExpected", false},
                     {"currentBranch", nullptr},
                     {"dirty", false},
                     {"error", nullptr},
                     {"root", plain.string()},
                     {"anyFolder", true}};
    EXPECT_EQ(w.validate(w.work / "plain-link", "  "), expected);

    w.pick(checkout);
    Json repo = w.validate(checkout, "");
    // ok is true while matchesExpected is false: with no expected repository, the match does not
    // decide the result.
    EXPECT_EQ(repo, (Json{{"ok", true},
                          {"originUrl", "git@github.com:acme/widget.git"},
                          {"matchesExpected", false},
                          {"currentBranch", "main"},
                          {"dirty", false},
                          {"error", nullptr},
                          {"root", checkout.string()},
                          {"anyFolder", true}}));
    // An empty untracked file is enough to make the checkout dirty.
    std::FILE* f = std::fopen((checkout / "new.txt").c_str(), "w");
    std::fclose(f);
    EXPECT_EQ(w.validate(checkout, "").at("dirty"), true);

    // Admitted: the report now works on both folders.
    for (const fs::path& p : {plain, checkout}) {
        // plain holds no repository and still gets an "ok" answer, so this tests admission and not
        // the folder's contents.
        Json report = w.driver.call(
            "git_run_report", {{"path", p.string()}, {"branch", "main"}, {"sinceSha", nullptr}});
        EXPECT_TRUE(report.contains("ok")) << report.dump();
    }
}

TEST(ValidateRepo, RepositoryModeFindsTheCheckoutRoot) {
    World w;
    w.git.make_origin("acme/widget");
    w.git.make_origin("other/thing");
    w.git.make_origin("other/gadget");
    const fs::path widget = w.work / "widget";
    w.git.clone_as_hosted("acme/widget", widget, "git@github.com:Acme/Widget.git");
    fs::create_directories(widget / "src" / "deep");

    // A picked sub-folder: the root is the checkout's top folder, which is what gets admitted.
    w.pick(widget / "src");
    // Spaces around the expected name are trimmed and case is ignored, so " ACME/widget " matches
    // Acme/Widget, while originUrl keeps the spelling git has.
    Json r = w.validate(widget / "src" / "deep", " ACME/widget ");
    EXPECT_EQ(r, (Json{{"ok", true},
                       {"originUrl", "git@github.com:Acme/Widget.git"},
                       {"matchesExpected", true},
                       {"currentBranch", "main"},
                       {"dirty", false},
                       {"error", nullptr},
                       {"root", widget.string()},
                       {"anyFolder", true}}));
    auto report = [&](const fs::path& p) {
        return w.driver.call("git_run_report",
                             {{"path", p.string()}, {"branch", "main"}, {"sinceSha", nullptr}});
    };
    EXPECT_TRUE(report(widget).contains("ok"));
    // Admission covers exactly the root. The sub-folder is refused even though it was picked and
    // lies inside the admitted checkout.
    EXPECT_EQ(report(widget / "src").value("error", ""),
              "directory has not been validated as this workspace's repo");

    // Another repository: no error, not accepted, not admitted.
    const fs::path thing = w.work / "thing";
    // The owner and name equal the expected ones but the host differs, so the host must count in
    // the comparison.
    w.git.clone_as_hosted("other/thing", thing, "https://gitlab.com/acme/widget.git");
    w.pick(thing);
    Json other = w.validate(thing, "acme/widget");
    EXPECT_EQ(other.at("ok"), false);
    EXPECT_EQ(other.at("error"), nullptr);
    EXPECT_EQ(other.at("matchesExpected"), false);
    EXPECT_EQ(other.at("root"), thing.string());
    EXPECT_EQ(report(thing).value("error", ""),
              "directory has not been validated as this workspace's repo");

    // One level down: one checkout; two of which one matches; two that do not.
    const fs::path one = w.work / "one", two = w.work / "two", none = w.work / "none";
    w.git.clone_as_hosted("acme/widget", one / "w");
    w.git.clone_as_hosted("acme/widget", two / "b");
    // The wrong checkout sorts before the right one, so taking the first one found would return
    // two/a.
    w.git.clone_as_hosted("other/thing", two / "a");
    w.git.clone_as_hosted("other/thing", none / "b");
    w.git.clone_as_hosted("other/gadget", none / "a");
    // Must not show up among the candidates in the message below, which also lists them by name
    // although b was cloned before a.
    fs::create_directories(none / ".hidden" / ".git");
    // Only the parents are picked; a checkout beneath a picked folder needs no pick of its own.
    for (const fs::path& p : {one, two, none}) w.pick(p);
    EXPECT_EQ(w.validate(one, "acme/widget").at("root"), (one / "w").string());
    EXPECT_EQ(w.validate(two, "acme/widget").at("root"), (two / "b").string());
    EXPECT_EQ(w.validate(none, "acme/widget"),
              refusal("that folder holds several git checkouts: a, b"));

    const fs::path empty = w.work / "empty";
    fs::create_directories(empty / "sub");
    w.pick(empty);
    EXPECT_EQ(w.validate(empty, "acme/widget"), refusal("that folder is not a git repository"));

    // A valid checkout that was never picked.
    const fs::path unpicked = w.work / "unpicked";
    w.git.clone_as_hosted("acme/widget", unpicked);
    EXPECT_EQ(w.validate(unpicked, "acme/widget"),
              refusal("that folder was not picked on this computer"));

    const fs::path no_origin = w.work / "no-origin";
    fs::create_directories(no_origin);
    // A bare init gives a repository without remotes, so there is nothing to compare with the
    // expected name.
    w.git.git(no_origin, {"init", "-q"});
    w.pick(no_origin);
    EXPECT_EQ(w.validate(no_origin, "acme/widget"),
              refusal("the repository has no 'origin' remote"));
}

// A root above the picked folder is accepted when it lies inside home, as in the test before, or
// when it was picked itself.
TEST(ValidateRepo, CheckoutRootAboveAPickMustBeInsideHome) {
    World w;
    w.git.make_origin("acme/widget");
    // A checkout outside the home folder: its picked sub-folder cannot lift it in.
    const fs::path outside = w.tmp.path() / "outside" / "widget";
    w.git.clone_as_hosted("acme/widget", outside);
    fs::create_directories(outside / "src");
    // Remembers only outside/widget/src. The root found from there is outside/widget, which is
    // neither below home nor in the list.
    w.pick(outside / "src");
    EXPECT_EQ(w.validate(outside / "src", "acme/widget"),
              refusal("that folder was not picked on this computer"));
    // Picking the top folder itself works anywhere.
    w.pick(outside);
    EXPECT_EQ(w.validate(outside / "src", "acme/widget").at("ok"), true);
}

}  // namespace
}  // namespace halvorns
