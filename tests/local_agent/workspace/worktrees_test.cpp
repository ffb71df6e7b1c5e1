// prepare_run_branch, remove_worktree and git_run_report through the driver, with a checkout
// whose GitHub-looking origin is a local bare repository reached through the fake ssh.
#include <gtest/gtest.h>

#include <cstdio>

#include "git_repos.h"
#include "local_agent/workspace/worktrees.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::GitWorld;
using testing::TempDir;
namespace fs = std::filesystem;

// Tests branch-name rules, the life of a run's worktree and the report on its commits. Repo clones
// a checkout and has it picked and validated in its constructor, because the commands refuse a
// folder that was not validated first. prepare then creates or resumes a branch in a worktree
// below the home's data folder, report describes its state and remove takes it away again. prepare
// returns the inner object, where its refusals also sit, while report and remove return the whole
// answer because theirs come back under "error".
struct Repo {
    TempDir tmp;
    fs::path home = tmp.path() / "home";
    GitWorld git{tmp.path() / "origins", home};
    fs::path checkout = home / "work" / "widget";
    // The comma expression creates home/work before the origin is made. The driver comes after it
    // in declaration order, so it starts with both in place.
    fs::path bare = (fs::create_directories(home / "work"), git.make_origin("acme/widget", 2));
    DriverClient driver{home};

    Repo() {
        git.clone_as_hosted("acme/widget", checkout);
        // The outer "ok" is the driver's envelope and the inner one is the verdict of the
        // validation, so both are needed.
        Json v = driver.pick_and_validate(checkout, "acme/widget");
        EXPECT_EQ(v.at("ok").at("ok"), true) << v.dump();
    }
    // An empty path stands for the validated checkout; tests pass another one only to provoke a
    // refusal.
    Json prepare(const std::string& branch, const std::string& base = "main",
                 const fs::path& path = {}) {
        Json a =
            driver.call("prepare_run_branch", {{"path", (path.empty() ? checkout : path).string()},
                                               {"branch", branch},
                                               {"defaultBranch", base}});
        EXPECT_TRUE(a.contains("ok")) << a.dump();
        return a.value("ok", Json());
    }
    // Null means no starting commit. An empty string is not the same thing and is refused.
    Json report(const fs::path& path, const std::string& branch, Json since = nullptr) {
        return driver.call("git_run_report",
                           {{"path", path.string()}, {"branch", branch}, {"sinceSha", since}});
    }
    // Takes the worktree as text, so a trailing slash reaches the command as written.
    Json remove(const fs::path& repo, const std::string& worktree) {
        return driver.call("remove_worktree",
                           {{"repoPath", repo.string()}, {"worktreePath", worktree}});
    }
    fs::path worktrees() const { return home / ".local/share/com.halvorns.desktop/worktrees"; }
};

// The whole object is compared, so a refusal may not carry a branch, base or path next to its
// message.
Json failure(const std::string& message) {
    return {{"ok", false},        {"branch", nullptr},       {"resumed", false},
            {"baseSha", nullptr}, {"worktreePath", nullptr}, {"error", message}};
}

TEST(WorktreeNames, FolderHashesNeverChangeAndBranchNamesAreChecked) {
    // FNV-1a 64 reference values: the folder names must never change.
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
    // The location is data folder, "worktrees", hash of the repository path, then the branch with
    // each slash turned into a dash. Two repositories with the same branch name therefore get
    // separate parents.
    EXPECT_EQ(
        worktree_location("/data", "/home/me/repo", "feature/x/y"),
        fs::path("/data/worktrees") /
            [] {
                // Room for 16 hex digits and the terminator; the zero padding in the format keeps
                // the name at 16 characters even for a small hash.
                char hex[17];
                std::snprintf(hex, sizeof hex, "%016llx",
                              static_cast<unsigned long long>(fnv1a_64("/home/me/repo")));
                return std::string(hex);
            }() /
            "feature-x-y");

    // Dots and @ are fine alone: x@y and a.b/c pass, while a..b and a@{1} in the list below do
    // not.
    for (const char* ok : {"main", "feature/x", "a-b_c.d", "x@y", "a.b/c"}) {
        EXPECT_TRUE(is_usable_branch_name(ok)) << ok;
    }
    // 200 characters is the longest name accepted; 201 is refused below.
    EXPECT_TRUE(is_usable_branch_name(std::string(200, 'b')));
    // Stricter than git in places: the last entry is valid UTF-8, which git allows in a ref, but
    // bytes outside ASCII are refused here.
    for (std::string bad : {std::string("feature/x.lock"),
                            std::string("-x"),
                            std::string("/x"),
                            std::string("x/"),
                            std::string("a..b"),
                            std::string("a//b"),
                            std::string("a@{1}"),
                            std::string("a b"),
                            std::string(201, 'b'),
                            std::string(""),
                            std::string("."),
                            std::string("a:b"),
                            std::string("a~1"),
                            std::string("a^"),
                            std::string("a?"),
                            std::string("a*"),
                            std::string("a[b"),
                            std::string("a\\b"),
                            std::string("a\tb"),
                            std::string("a\x7f"),
                            std::string("caf\xc3\xa9")}) {
        EXPECT_FALSE(is_usable_branch_name(bad)) << bad;
    }
    for (const char* ok : {"main", "release/1.2", "dev_x"}) {
        EXPECT_TRUE(is_usable_default_branch(ok)) << ok;
    }
    // The default branch has a tighter rule than a run branch: 121 characters are too many, and @
    // is not allowed at all.
    for (std::string bad : {std::string("-main"), std::string("ma in"), std::string(""),
                            std::string(121, 'm'), std::string("a@b")}) {
        EXPECT_FALSE(is_usable_default_branch(bad)) << bad;
    }
}

TEST(PrepareRunBranch, CreatesResumesAndRemovesWorktrees) {
    Repo r;
    // Read before preparing, since a new branch must start from origin/main and report this commit
    // as its baseSha.
    const std::string main_sha = r.git.git(r.checkout, {"rev-parse", "origin/main"});

    Json first = r.prepare("feature/x");
    // The folder hash is taken over the canonical path, so the test must resolve the checkout in
    // the same way; a temporary folder behind a symlink would otherwise give another hash.
    const fs::path canonical_repo = fs::canonical(r.checkout);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(fnv1a_64(canonical_repo.string())));
    // canonical needs an existing path, so this can only run after the first prepare has created
    // the worktrees folder.
    const fs::path wt = fs::canonical(r.worktrees()) / hex / "feature-x";
    EXPECT_EQ(first, (Json{{"ok", true},
                           {"branch", "feature/x"},
                           {"resumed", false},
                           {"baseSha", main_sha},
                           {"worktreePath", wt.string()},
                           {"error", nullptr}}));
    EXPECT_EQ(r.git.git(wt, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/x");

    // A fresh report: nothing made yet, never pushed.
    Json rep = r.report(wt, "feature/x", main_sha);
    // Head equals the starting commit, so the list is empty, yet aheadOfOrigin is true because
    // origin has no feature/x at all.
    EXPECT_EQ(rep.at("ok"), (Json{{"headSha", main_sha},
                                  {"commits", Json::array()},
                                  {"dirty", false},
                                  {"aheadOfOrigin", true}}));

    // The run commits and pushes; preparing again resumes from origin and rebuilds the folder.
    const std::string pushed = r.git.commit(wt, "run work");
    // Without this push the commit would exist only locally, and the next prepare could not take
    // its base from origin.
    r.git.git(wt, {"push", "-q", "origin", "feature/x"});
    EXPECT_EQ(r.report(wt, "feature/x").at("ok").at("aheadOfOrigin"), false);
    // An untracked file first makes the worktree dirty and then serves as a marker: it is gone
    // after the next prepare only if the folder was really rebuilt.
    std::FILE* f = std::fopen((wt / "leftover.txt").c_str(), "w");
    std::fclose(f);
    EXPECT_EQ(r.report(wt, "feature/x").at("ok").at("dirty"), true);
    Json again = r.prepare("feature/x");
    EXPECT_EQ(again.at("resumed"), true);
    // The base is now the pushed commit and no longer main_sha. The path stays the same because it
    // depends only on repository and branch.
    EXPECT_EQ(again.at("baseSha"), pushed);
    EXPECT_EQ(again.at("worktreePath"), wt.string());
    EXPECT_FALSE(fs::exists(wt / "leftover.txt"));

    // a/b and a-b share a folder: the second is refused while the first is registered.
    Json ab = r.prepare("a/b");
    // Fatal, because the steps below read worktreePath from this answer.
    ASSERT_EQ(ab.at("ok"), true);
    Json clash = r.prepare("a-b");
    EXPECT_EQ(clash.at("ok"), false);
    EXPECT_EQ(clash.at("error"),
              "the worktree folder of branch a-b is in use by branch a/b - remove that worktree "
              "first");
    // The refused prepare must leave the first worktree as it was, still on a/b.
    EXPECT_EQ(r.git.git(fs::path(ab.at("worktreePath").get<std::string>()),
                        {"rev-parse", "--abbrev-ref", "HEAD"}),
              "a/b");

    // Removal: only prepared worktrees, through any validated repository.
    EXPECT_EQ(r.remove(r.checkout, (r.home / "work").string()).value("error", ""),
              "not a prepared worktree");
    EXPECT_EQ(r.remove(r.checkout, "/no/such/folder").value("error", ""),
              "not a prepared worktree");
    // The worktree itself is a valid one here; the refusal is about the repository folder, which
    // was never validated.
    EXPECT_EQ(r.remove(r.home / "work", ab.at("worktreePath")).value("error", ""),
              "directory has not been validated as this workspace's repo");
    const fs::path ab_path = ab.at("worktreePath").get<std::string>();
    // A trailing separator is another form of the same folder.
    Json removed = r.remove(r.checkout, ab_path.string() + "/");
    // Success is an "ok" key holding null. The "missing" default keeps that apart from an answer
    // without the key, which would otherwise look the same.
    EXPECT_EQ(removed.value("ok", Json("missing")), nullptr) << removed.dump();
    EXPECT_FALSE(fs::exists(ab_path));
    // Git's own registration must go along with the folder, or a-b would still clash with a/b when
    // it is prepared below.
    EXPECT_EQ(r.git.git(r.checkout, {"worktree", "list"}).find(ab_path.string()),
              std::string::npos);
    EXPECT_EQ(r.remove(r.checkout, ab_path).value("error", ""), "not a prepared worktree");
    EXPECT_EQ(r.prepare("a-b").at("ok"), true);

    // Any validated folder will do as the repository: only the worktree's own registration counts.
    const fs::path plain = r.home / "work" / "plain";
    // An empty folder without git, so the removal has to find the owning repository from the
    // worktree and not from repoPath.
    fs::create_directories(plain);
    r.driver.pick_and_validate(plain);
    EXPECT_EQ(r.remove(plain, wt).value("ok", Json("missing")), nullptr);
    EXPECT_FALSE(fs::exists(wt));
    // The removed worktree stays validated for the rest of the process.
    fs::create_directories(wt);
    // The folder is now just an empty directory, so an "ok" answer can only come from the earlier
    // admission.
    EXPECT_TRUE(r.report(wt, "x").contains("ok"));
}

// Goes through the refusals from path to names to origin, and checks at the end that none of them
// created even the parent folder for worktrees.
TEST(PrepareRunBranch, RefusalsLeaveNoWorktree) {
    Repo r;
    const fs::path unvalidated = r.home / "work";
    EXPECT_EQ(r.prepare("x", "main", unvalidated),
              failure("directory has not been validated as this workspace's repo"));
    // The path is resolved before the validation lookup, so a missing folder gives the system's
    // error and not the "not validated" one.
    EXPECT_EQ(r.prepare("x", "main", r.home / "nope"),
              failure("bad path: No such file or directory"));
    EXPECT_EQ(r.prepare("a b"), failure("branch name is not a usable git ref"));
    // A name with a leading dash could be read by git as an option, so it is turned down before
    // any git command gets it.
    EXPECT_EQ(r.prepare("--upload-pack=x"), failure("branch name is not a usable git ref"));
    EXPECT_EQ(r.prepare("x", "-main"), failure("default branch name is not usable"));
    EXPECT_EQ(r.prepare("x", "ma in"), failure("default branch name is not usable"));
    // trunk is a well-formed name and passes the check, so this refusal comes from looking it up
    // on origin.
    EXPECT_EQ(r.prepare("new-branch", "trunk"),
              failure("base ref origin/trunk does not exist on origin"));

    // Offline: git's last two error lines.
    std::FILE* f = std::fopen((r.tmp.path() / "origins" / "offline").c_str(), "w");
    std::fclose(f);
    // Git prints this advice on two lines; they are joined with a space into one message.
    EXPECT_EQ(r.prepare("x"), failure("git fetch failed: Please make sure you have the correct "
                                      "access rights and the repository exists."));
    EXPECT_FALSE(fs::exists(r.worktrees()));
}

TEST(GitRunReport, ListsTheNewestCommitsAndTellsAheadAndDirty) {
    Repo r;
    const std::string base = r.git.git(r.checkout, {"rev-parse", "HEAD"});
    std::string head;
    // 25 numbered commits and the two below make 27 since base, more than the 20 a report lists.
    for (int i = 1; i <= 25; ++i) head = r.git.commit(r.checkout, "step " + std::to_string(i));
    const std::string long_subject(200, 's');
    std::string accented;
    // Each accented letter takes two bytes, so the subject is 130 characters but 260 bytes. The
    // report keeps 120 characters, 240 bytes; a cut at 120 bytes would leave only 60 letters.
    for (int i = 0; i < 130; ++i) accented += "\xc3\xa9";
    r.git.commit(r.checkout, long_subject);
    head = r.git.commit(r.checkout, accented);

    Json rep = r.report(r.checkout, "main", base).at("ok");
    EXPECT_EQ(rep.at("headSha"), head);
    ASSERT_EQ(rep.at("commits").size(), 20u);
    EXPECT_EQ(rep.at("commits")[0], (Json{{"sha", head}, {"subject", [&] {
                                                              std::string s;
                                                              for (int i = 0; i < 120; ++i)
                                                                  s += "\xc3\xa9";
                                                              return s;
                                                          }()}}));
    EXPECT_EQ(rep.at("commits")[1].at("subject"), std::string(120, 's'));
    EXPECT_EQ(rep.at("commits")[2].at("subject"), "step 25");
    // Newest first: index 0 is the accented subject, 1 the long one and 2 is step 25, so index 19
    // is step 25 - 17 = 8.
    EXPECT_EQ(rep.at("commits")[19].at("subject"), "step 8");
    EXPECT_EQ(rep.at("aheadOfOrigin"), true);
    EXPECT_EQ(rep.at("dirty"), false);

    std::string upper = head;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A sha in upper case is accepted, and starting from the head itself leaves no commits to
    // list.
    EXPECT_EQ(r.report(r.checkout, "main", upper).at("ok").at("commits"), Json::array());
    EXPECT_EQ(r.report(r.checkout, "never-pushed").at("ok").at("aheadOfOrigin"), true);
    // After the push origin/main equals the local head, which turns aheadOfOrigin to false.
    r.git.git(r.checkout, {"push", "-q", "origin", "main"});
    EXPECT_EQ(r.report(r.checkout, "main").at("ok").at("aheadOfOrigin"), false);

    // One digit short, one too many, the right length with a letter that is not hex, and empty.
    for (std::string bad : {head.substr(1), head + "0", "g" + head.substr(1), std::string()}) {
        EXPECT_EQ(r.report(r.checkout, "main", bad).value("error", ""),
                  "since_sha must be a full sha")
            << bad;
    }
    // The home folder contains the validated checkout, but admission does not extend to parents.
    EXPECT_EQ(r.report(r.home, "main").value("error", ""),
              "directory has not been validated as this workspace's repo");
}

}  // namespace
}  // namespace halvorns
