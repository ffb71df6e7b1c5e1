// prepare_app_dir and read_app_dir: the limits, the reset of an existing folder and the walk.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>

#include "local_agent/workspace/app_dirs.h"
#include "platform/bounded_run.h"
#include "platform/files.h"
#include "support/driver_client.h"
#include "support/files.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::TempDir;
namespace fs = std::filesystem;

// Paths the shell answers come in the canonical form, which std::filesystem under mingw cannot
// take: the plain form of the same file.
void write(const fs::path& path, const std::string& bytes) {
    // Callers name files in folders that do not exist yet, such as node_modules/dep/index.js, and
    // count on make_file to create them.
    testing::make_file(platform::plain_path(path), bytes);
}

// Builds the files argument as an array of path and content objects, in the order given.
Json files_of(std::initializer_list<std::pair<std::string, std::string>> list) {
    Json files = Json::array();
    for (const auto& [p, c] : list) files.push_back({{"path", p}, {"content", c}});
    return files;
}

#ifndef _WIN32
// Callers have to check two things: that there is a result at all, and that its exit code is zero.
std::optional<platform::BoundedOutput> chattr(const std::string& flag, const fs::path& file) {
    platform::BoundedRequest request;
    request.program = "chattr";
    request.arguments = {flag, file.string()};
    return platform::run_bounded(request);
}
#endif

// The order of the members matters: the driver is started on home's path, so home must be declared
// before it. Destruction runs the other way round, so the driver goes before the folder it works
// in.
struct Apps {
    TempDir home;
    DriverClient driver{home.path()};
    fs::path apps = home.path() / ".local/share/com.halvorns.desktop/local-apps";

    // Hands back the whole answer, so that a test can look at either its ok or its error member.
    Json prepare(const std::string& label, const Json& files) {
        return driver.call("prepare_app_dir", {{"label", label}, {"files", files}});
    }
    Json read(const fs::path& path) {
        return driver.call("read_app_dir", {{"path", path.string()}});
    }
};

TEST(AppDirRules, OnlyPlainLabelsAndRelativePathsInsideTheFolderAreUsable) {
    // The longest usable label has 128 characters; the 129 in the next list is one too many.
    for (std::string ok :
         {std::string("my-app"), std::string("a"), std::string(128, 'x'), std::string("0-9")}) {
        EXPECT_TRUE(is_usable_app_label(ok)) << ok;
    }
    for (std::string bad : {std::string("My-App"), std::string(), std::string(129, 'x'),
                            std::string("a_b"), std::string("a.b"), std::string("a/b")}) {
        EXPECT_FALSE(is_usable_app_label(bad)) << bad;
    }
    // The last three names only resemble reserved ones. x.git and a/.claudex pass because a path
    // component has to match a reserved name as a whole, not merely contain it or begin with it.
    for (const char* ok : {"src/main.ts", "a/b.c", "README", "x.git", ".env", "a/.claudex"}) {
        EXPECT_TRUE(is_safe_app_path(ok)) << ok;
    }
    // Reserved names are refused at any depth (src/.mcp.json), in any letter case (.Git) and with
    // a dot added at the end (.vscode.), since Windows drops trailing dots and would open the
    // reserved folder.
    for (std::string bad :
         {std::string("/etc/x"), std::string("a//b"), std::string("a/./b"), std::string("../x"),
          std::string("a b.txt"), std::string(".claude/settings.json"), std::string(".Git/config"),
          std::string(".vscode./x"), std::string("src/.mcp.json"), std::string(""),
          std::string("a/"), std::string("a\\b"), std::string(513, 'x'), std::string("..")}) {
        EXPECT_FALSE(is_safe_app_path(bad)) << bad;
    }
    EXPECT_TRUE(is_safe_app_path(std::string(512, 'x')));
}

TEST(PrepareAppDir, InputOverItsLimitsIsRefusedBeforeAnythingIsWritten) {
    Apps a;
    // Gives an empty string when the call succeeds, so input accepted by mistake shows up as a
    // mismatch with the expected text.
    auto error_of = [&](const std::string& label, const Json& files) {
        return a.prepare(label, files).value("error", "");
    };
    EXPECT_EQ(error_of("My-App", Json::array()), "bad app label");
    EXPECT_EQ(error_of("", Json::array()), "bad app label");
    EXPECT_EQ(error_of(std::string(129, 'a'), Json::array()), "bad app label");
    // The good file comes first on purpose: had files been written while the list was being
    // checked, ok.txt would exist by the time the second path is refused.
    EXPECT_EQ(error_of("ok", files_of({{"ok.txt", "x"}, {"a b.txt", "x"}})),
              "unsafe path: a b.txt");
    EXPECT_EQ(error_of("ok", files_of({{"../x", "x"}})), "unsafe path: ../x");
    // One byte over the limit of 262,144 bytes (256 KiB) for a single file.
    EXPECT_EQ(error_of("ok", files_of({{"big.txt", std::string(262'145, 'x')}})),
              "file too large: big.txt");

    // The files are empty, so only their number, one over 200, can cause the refusal.
    Json many = Json::array();
    for (int i = 0; i < 201; ++i)
        many.push_back({{"path", "f" + std::to_string(i)}, {"content", ""}});
    EXPECT_EQ(error_of("ok", many), "too many files (max 200)");
    // Each file is exactly at its own limit and 33 is far below 200 files, so only the total can
    // fail: 32 files make exactly 8 MiB (8,388,608 bytes), and 33 make 8,650,752.
    Json large = Json::array();
    for (int i = 0; i < 33; ++i) {  // 33 full-size files pass 8 MiB
        large.push_back(
            {{"path", "f" + std::to_string(i)}, {"content", std::string(262'144, 'x')}});
    }
    EXPECT_EQ(error_of("ok", large), "app tree too large");
    // The refused calls with a usable label all used this one, so a single look covers them
    // together.
    EXPECT_FALSE(fs::exists(a.apps / "ok")) << "nothing is written before every check passed";

    // Decoding of the files argument.
    EXPECT_EQ(a.prepare("ok", Json::object()).value("error", ""),
              "invalid args `files` for command `prepare_app_dir`: invalid type: map, expected a "
              "sequence");
    EXPECT_EQ(a.prepare("ok", Json::array({{{"path", "a"}}})).value("error", ""),
              "invalid args `files` for command `prepare_app_dir`: missing field `content`");
    EXPECT_EQ(a.prepare("ok", Json::array({{{"path", 5}, {"content", ""}}})).value("error", ""),
              "invalid args `files` for command `prepare_app_dir`: invalid type: integer `5`, "
              "expected a string");
}

#ifndef _WIN32  // std::filesystem under mingw makes no symbolic links
TEST(PrepareAppDir, ReplacesTheWholeTreeWithoutFollowingLinks) {
    Apps a;
    TempDir outside;
    write(outside.path() / "precious.txt", "keep me");

    Json first = a.prepare("my-app", files_of({{"src/main.ts", "one"}, {"old.txt", "old"}}));
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const fs::path dir = first.at("ok").get<std::string>();
    // The shell answers with the canonical path, so the expected one is resolved as well; the
    // temporary folder may itself be reached through a link.
    EXPECT_EQ(dir, fs::canonical(a.apps / "my-app"));
    // Links an earlier run left: to a folder and to a file elsewhere.
    fs::create_directory_symlink(outside.path(), dir / "linked-folder");
    fs::create_symlink(outside.path() / "precious.txt", dir / "linked-file");

    // Shares one path with the first call, to show new content, and leaves out old.txt, to show
    // that files not in the new list disappear.
    Json second = a.prepare("my-app", files_of({{"src/main.ts", "two"}, {"a/b.c", "c"}}));
    ASSERT_EQ(second.at("ok"), dir.string());
    EXPECT_EQ(*platform::read_file(dir / "src/main.ts"), "two");
    EXPECT_EQ(*platform::read_file(dir / "a/b.c"), "c");
    EXPECT_FALSE(fs::exists(dir / "old.txt"));
    // symlink_status looks at the link itself, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "linked-folder")));
    EXPECT_EQ(*platform::read_file(outside.path() / "precious.txt"), "keep me");

    // The app folder itself replaced by a link: the link goes, its target stays whole.
    fs::remove_all(dir);
    // Deleting through this link would empty the outside folder, so the reset has to remove the
    // link and create a real folder in its place.
    fs::create_directory_symlink(outside.path(), dir);
    Json third = a.prepare("my-app", files_of({{"x.txt", "x"}}));
    ASSERT_TRUE(third.contains("ok")) << third.dump();
    EXPECT_FALSE(fs::is_symlink(dir));
    EXPECT_EQ(*platform::read_file(outside.path() / "precious.txt"), "keep me");

    // The count is the number of files passed in: two in the first and second calls, one in the
    // third.
    EXPECT_NE(
        testing::shell_log(a.home.path()).find("local-agent: prepared app dir my-app (2 files)\n"),
        std::string::npos);
}
#endif

// What a program still running in the app folder may have put there after it was emptied and
// before the files are written.
TEST(WriteAppFiles, RefusesLinksInTheWayAndWritesNothingOutside) {
    // Each case plants one obstacle in an empty folder and then asks for one file at path.
    // write_app_files is called directly, because prepare_app_dir empties the folder first and
    // would clear the obstacle away.
    struct Case {
        const char* name;
        std::function<void(const fs::path& app, const fs::path& outside)> plant;
        std::string path;
        std::string error;  // empty: written inside the app folder
    };
    const std::string link = "a symbolic link is in the way";
    // The wording tells where the obstacle sits: "write failed" when it has the file's own name,
    // "mkdir failed" when it stands where a parent folder belongs. The pipe matters because
    // opening one for writing normally blocks until a reader appears, so it must be recognised
    // before such an open.
    const std::vector<Case> cases = {
#ifndef _WIN32  // std::filesystem under mingw makes no symbolic links, and Windows no pipes here
        {"file link",
         [](auto& app, auto& out) { fs::create_symlink(out / "precious.txt", app / "index.html"); },
         "index.html", "write failed for index.html: " + link},
        {"dangling file link",
         [](auto& app, auto& out) { fs::create_symlink(out / "new.txt", app / "index.html"); },
         "index.html", "write failed for index.html: " + link},
        {"folder link",
         [](auto& app, auto& out) { fs::create_directory_symlink(out, app / "src"); },
         "src/main.ts", "mkdir failed: " + link},
        {"deeper folder link",
         [](auto& app, auto& out) {
             // The first level is a real folder and only the second is a link, so checking just
             // the top component of the path would not be enough.
             fs::create_directories(app / "a");
             fs::create_directory_symlink(out, app / "a/b");
         },
         "a/b/c.txt", "mkdir failed: " + link},
#endif
        {"file where a folder goes", [](auto& app, auto&) { write(app / "src", "x"); },
         "src/main.ts", "mkdir failed: something other than a plain folder is in the way"},
#ifndef _WIN32
        {"pipe", [](auto& app, auto&) { ASSERT_EQ(mkfifo((app / "index.html").c_str(), 0600), 0); },
         "index.html",
         "write failed for index.html: something other than a plain file is in the way"},
#endif
        // A second name of a file elsewhere is replaced by a file of its own.
        {"hard link",
         [](auto& app, auto& out) {
             // Both names share the same data, so writing into the existing file would change
             // precious.txt too. The write has to succeed and still leave the outside file as it
             // was.
             fs::create_hard_link(out / "precious.txt", app / "index.html");
         },
         "index.html", ""},
    };
    for (const Case& c : cases) {
        TempDir app, outside;
        write(outside.path() / "precious.txt", "keep me");
        c.plant(app.path(), outside.path());
        Status written = write_app_files(app.path(), {{c.path, "pwned"}});
        EXPECT_EQ(written ? "" : written.error(), c.error) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(platform::read_file(app.path() / c.path), "pwned") << c.name;
        }
        EXPECT_EQ(platform::read_file(outside.path() / "precious.txt"), "keep me") << c.name;
        std::vector<fs::path> outside_now;
        // The content check above cannot see additional files. Following the dangling link, for
        // example, would create new.txt here while precious.txt stayed intact.
        for (const auto& e : fs::directory_iterator(outside.path()))
            outside_now.push_back(e.path());
        EXPECT_EQ(outside_now, std::vector<fs::path>{outside.path() / "precious.txt"}) << c.name;
    }
}

#ifndef _WIN32  // an immutable file or a read-only folder: no such thing under Wine
TEST(PrepareAppDir, EntryThatResistsDeletionIsRetriedThenNamed) {
    Apps a;
    Json first = a.prepare("busy", files_of({{"locked/inner/held.txt", "x"}, {"free.txt", "y"}}));
    const fs::path dir = first.at("ok").get<std::string>();
    // Make one file undeletable: immutable as root, a read-only parent folder otherwise.
    auto made = chattr("+i", dir / "locked/inner/held.txt");
    // Setting the flag takes privileges and a file system that supports it, hence the fallback.
    // Without write permission on the folder, an ordinary user cannot remove the entries in it.
    const bool immutable = made && made->exit_code == 0;
    if (!immutable)
        fs::permissions(dir / "locked/inner", fs::perms::owner_read | fs::perms::owner_exec);
    // Runs however the test ends, including the skip below. It is declared after the test home and
    // so is destroyed first, which makes the file deletable again before the home is cleaned up.
    // The error code overload keeps the destructor from throwing.
    struct Undo {
        fs::path file;
        bool immutable;
        ~Undo() {
            if (immutable) chattr("-i", file);
            std::error_code ec;
            fs::permissions(file.parent_path(), fs::perms::owner_all, ec);
        }
    } undo{dir / "locked/inner/held.txt", immutable};
    // Tries the deletion directly. If it works, neither method took hold and there is nothing to
    // test; if it fails, the system's message is the text expected in brackets at the end of the
    // shell's error.
    std::error_code probe;
    fs::remove(dir / "locked/inner/held.txt", probe);
    if (!probe) GTEST_SKIP() << "cannot make a file undeletable here";

    const auto start = std::chrono::steady_clock::now();
    Json busy = a.prepare("busy", files_of({{"new.txt", "z"}}));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(busy.value("error", ""),
              "could not reset app dir: locked/inner/held.txt is still in use, most likely by a "
              "program an earlier run started (a dev server?) - close it and try again (" +
                  probe.message() + ")");
    // The lower bound shows that the shell kept trying for a while instead of giving up at the
    // first failure.
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    // One stuck entry does not protect the others: what can be deleted is gone even though the
    // call fails.
    EXPECT_FALSE(fs::exists(dir / "free.txt"));
}
#endif

TEST(ReadAppDir, WalksTextFilesOnly) {
    Apps a;
    Json made = a.prepare("site", files_of({{"pages/p0.txt", "page"}}));
    const fs::path dir = made.at("ok").get<std::string>();
    // Together with p0 from the prepare call this makes 250 files, 50 more than one answer holds,
    // so the tree must be reported as truncated.
    for (int i = 1; i < 250; ++i) write(dir / ("pages/p" + std::to_string(i) + ".txt"), "page");
    write(dir / "node_modules/dep/index.js", "dep");
    write(dir / ".git/config", "[core]");
    write(dir / ".claude/settings.json", "{}");
    // The length is given because the text contains zero bytes; without it the string would end at
    // the first of them.
    write(dir / "pic.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));

    Json tree = a.read(dir).at("ok");
    EXPECT_EQ(tree.at("truncated"), true);
    ASSERT_EQ(tree.at("files").size(), 200u);
    // Which 200 pages come back is left open. What counts is that nothing from the skipped folders
    // and no image is among them.
    for (const Json& f : tree.at("files")) {
        const std::string p = f.at("path");
        EXPECT_TRUE(p.starts_with("pages/p")) << p;
        EXPECT_EQ(f.at("content"), "page");
    }

    // A small tree: every kind of skip, no truncation unless something was left out for size.
    Json small = a.prepare("small", files_of({{"src/a.ts", "a"}, {"README.md", "r"}}));
    const fs::path sdir = small.at("ok").get<std::string>();
    write(sdir / "dist/bundle.js", "b");
    std::set<std::string> kept = {"src/a.ts", "README.md"};
#ifndef _WIN32  // letter case makes another folder only where names are case-sensitive
    // When reading, the skipped folder name dist is compared with its letter case, so Dist is an
    // ordinary folder.
    write(sdir / "Dist/kept.js", "k");
    kept.insert("Dist/kept.js");
#endif
    write(sdir / ".vscode./x", "v");
#ifndef _WIN32  // std::filesystem under mingw makes no symbolic links
    // Both links point inside the app folder and are still left out, so the same file is not
    // listed twice.
    fs::create_symlink(sdir / "README.md", sdir / "link.md");
    fs::create_directory_symlink(sdir / "src", sdir / "src-link");
#endif
    Json st = a.read(sdir).at("ok");
    // Skipped folders and links do not count as truncation.
    EXPECT_EQ(st.at("truncated"), false);
    std::set<std::string> paths;
    for (const Json& f : st.at("files")) paths.insert(f.at("path").get<std::string>());
    EXPECT_EQ(paths, kept);

    // One byte over the size limit for a file, which sets the truncated flag. The bytes in bad.txt
    // are not valid UTF-8, so that file cannot be returned as text.
    write(sdir / "big.txt", std::string(262'145, 'b'));
    write(sdir / "bad.txt", "\xff\xfe");
    st = a.read(sdir).at("ok");
    EXPECT_EQ(st.at("truncated"), true);
    EXPECT_EQ(st.at("files").size(), kept.size());  // neither the big nor the binary file

    // Being inside a prepared folder is not enough; the path has to be the prepared folder itself.
    EXPECT_EQ(a.read(sdir / "src").value("error", ""), "directory is not a prepared app directory");
    // A path that does not exist fails while it is being resolved, before the question of whether
    // it was prepared. The expected text is taken from the same platform function because it
    // differs between systems.
    EXPECT_EQ(a.read(a.home.path() / "nope").value("error", ""),
              "bad path: " + platform::canonical_path(a.home.path() / "nope").error());
#ifndef _WIN32
    EXPECT_EQ(platform::canonical_path(a.home.path() / "nope").error(),
              "No such file or directory");
#endif
}

TEST(ReadAppDir, NeverReadsThroughALinkOut) {
    Apps a;
    TempDir outside;
    write(outside.path() / "secret.txt", "secret");
    const fs::path dir = a.prepare("leaky", files_of({{"own.txt", "own"}})).at("ok");
#ifndef _WIN32  // std::filesystem under mingw makes no symbolic links
    fs::create_symlink(outside.path() / "secret.txt", dir / "file-link.txt");
    fs::create_directory_symlink(outside.path(), dir / "folder-link");
#endif
    // A second name of a file elsewhere, on the same file system.
    fs::create_hard_link(outside.path() / "secret.txt",
                         platform::plain_path(dir / "hard-link.txt"));

    Json tree = a.read(dir).at("ok");
    // The hard link is missing from the list too, although by its type it is a plain file like
    // own.txt.
    EXPECT_EQ(tree.at("files"), Json::array({{{"path", "own.txt"}, {"content", "own"}}}));
    EXPECT_EQ(tree.at("truncated"), false);
}

// The record of prepared folders belongs to the running process. The inner scope ends the first
// driver while the home stays, so the second finds the folder on disk but must refuse to read it.
TEST(ReadAppDir, NotPreparedInThisProcess) {
    TempDir home;
    std::string dir;
    {
        DriverClient first{home.path()};
        dir = first.call("prepare_app_dir", {{"label", "kept"}, {"files", files_of({{"a", "a"}})}})
                  .at("ok");
    }
    DriverClient second{home.path()};
    EXPECT_EQ(second.call("read_app_dir", {{"path", dir}}).value("error", ""),
              "directory is not a prepared app directory");
}

}  // namespace
}  // namespace halvorns
