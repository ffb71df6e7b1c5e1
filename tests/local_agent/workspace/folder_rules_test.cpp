// The pure folder rules: system folders, picked-folder admission, origin URLs, agent
// configuration names and the picked-folders file text.
#include <gtest/gtest.h>

#include "common/paths.h"
#include "local_agent/workspace/agent_config.h"
#include "local_agent/workspace/folders.h"
#include "local_agent/workspace/git.h"
#include "local_agent/workspace/registry.h"
#include "platform/files.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::TempDir;

// Unix names count from the root and on whole components: /usr/local/src lies below /usr, while
// /usrx and /home/me/usr do not. Letter case is ignored, as /ETC/x shows. The Windows names match
// at any depth, and on Linux too, because this table runs outside the #ifdef.
TEST(SystemFolder, RootsSystemTreesAndWindowsNames) {
    struct Case {
        const char* path;
        bool system;
    };
    for (Case c : {Case{"/", true}, Case{"/usr", true}, Case{"/usr/local/src", true},
                   Case{"/ETC/x", true}, Case{"/opt/homebrew/lib", true}, Case{"/var", true},
                   Case{"/usrx", false}, Case{"/opt/homebrewx", false}, Case{"/opt", false},
                   Case{"/home/me/usr", false}, Case{"/home/me/project", false},
                   Case{"C:\\Windows\\Temp", true}, Case{"C:\\proj\\Program Files\\x", true},
                   Case{"C:\\proj\\program files", true}, Case{"C:\\proj\\Windowsx", false}}) {
        EXPECT_EQ(is_system_folder(c.path), c.system) << c.path;
    }
#ifdef _WIN32
    // Drive and share roots in each Windows form, the extended-length one canonical paths take.
    for (Case c :
         {Case{"C:\\", true}, Case{"\\\\?\\C:\\", true}, Case{"\\\\?\\c:", true},
          Case{"\\\\server\\share", true}, Case{"\\\\server\\share\\", true},
          Case{"\\\\?\\UNC\\server\\share", true}, Case{"\\\\?\\C:\\proj", false},
          Case{"\\\\?\\UNC\\server\\share\\proj", false}, Case{"\\\\server\\share\\proj", false}}) {
        EXPECT_EQ(is_system_folder(c.path), c.system) << c.path;
    }
#endif
}

TEST(FolderAllowed, PickedInsideOrCheckoutRootAboveAPick) {
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path repo = home / "repo";
    // An empty .git folder is enough for a folder to count as a checkout root here.
    fs::create_directories(repo / ".git");
    fs::create_directories(repo / "sub" / "deeper");
    fs::create_directories(home / "plain" / "sub");
    // Both picks sit one level below their parent; the parents differ in that only repo holds a
    // .git folder.
    const std::vector<fs::path> picked = {repo / "sub", home / "plain" / "sub"};

    EXPECT_TRUE(is_folder_allowed(repo / "sub", picked, home));
    EXPECT_TRUE(is_folder_allowed(repo / "sub" / "deeper", picked, home));
    // The checkout root above a pick is admitted, a plain folder above one is not.
    EXPECT_TRUE(is_folder_allowed(repo, picked, home));
    EXPECT_FALSE(is_folder_allowed(home / "plain", picked, home));
    // Never without a known home, never the home itself or above it.
    EXPECT_FALSE(is_folder_allowed(repo, picked, std::nullopt));
    // With a .git folder of its own the home would pass as a checkout root above a pick, so the
    // refusal can only come from its being the home.
    fs::create_directories(home / ".git");
    EXPECT_FALSE(is_folder_allowed(home, picked, home));
    // Here repo lies above the home passed in, so the rule that admitted it earlier no longer
    // helps.
    EXPECT_FALSE(is_folder_allowed(repo, picked, repo / "sub"));
    // Component-wise: a sibling whose name merely starts the same is not inside.
    EXPECT_FALSE(is_folder_allowed(repo / "subway", picked, home));
}

TEST(NormalizeOrigin, GithubFormsOnly) {
    struct Case {
        const char* url;
        std::optional<std::string> repo;
    };
    for (Case c : {Case{"git@github.com:Acme/Widget.git", "Acme/Widget"},
                   Case{"  https://github.com/acme/widget.git.git\n", "acme/widget"},
                   Case{"https://www.github.com/acme/widget/tree/main", "acme/widget"},
                   Case{"ssh://git@github.com/acme/widget", "acme/widget"},
                   Case{"git@gitlab.com:acme/widget.git", std::nullopt},
                   Case{"https://GitHub.com/acme/widget", std::nullopt},
                   Case{"https://github.com/acme", std::nullopt},
                   Case{"https://github.com//widget", std::nullopt},
                   Case{"https://github.com/acme/", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(normalize_origin(c.url, "github.com"), c.repo) << c.url;
    }
    EXPECT_EQ(normalize_origin("git@git.example.org:a/b.git", "git.example.org"), "a/b");
}

TEST(AgentConfigNames, TrailingDotsAndCaseIgnored) {
    // Adding or removing a name means changing this count as well.
    EXPECT_EQ(kAgentConfigNames.size(), 17u);
    for (const char* name : {".claude", ".Git", ".vscode.", ".MCP.json..", ".pi"}) {
        EXPECT_TRUE(is_agent_config_name(name)) << name;
    }
    // Only trailing dots are dropped, so ..git is a different name, and the start of a listed name
    // such as .gi does not match.
    for (const char* name : {"claude", ".git2", ".mcp", "..git", ".gi", ""}) {
        EXPECT_FALSE(is_agent_config_name(name)) << name;
    }
}

TEST(PickedFoldersFile, HasItsExactLayout) {
    // Two-space indent, escaped quotes and no line feed at the end.
    EXPECT_EQ(picked_folders_text({"/home/a", "/home/b \"q\""}),
              "[\n  \"/home/a\",\n  \"/home/b \\\"q\\\"\"\n]");
}

TEST(GitErrorText, LastTwoNonEmptyLinesCutTo300Chars) {
    // Blank lines go before the last two are counted, so "hint: one" falls away; the two left are
    // trimmed and joined by one space.
    EXPECT_EQ(git_error_text("hint: one\n  fatal: two  \n\n three\n\n  \n"), "fatal: two three");
    EXPECT_EQ(git_error_text("only line\n"), "only line");
    EXPECT_EQ(git_error_text(""), "");
    EXPECT_EQ(git_error_text("\r\n a \r\n"), "a");
    const std::string long_line(400, 'x');
    EXPECT_EQ(git_error_text(long_line), std::string(300, 'x'));
    std::string accents;
    for (int i = 0; i < 301; ++i) accents += "\xc3\xa9";
    // Each accented letter takes two bytes: 301 of them are 602 bytes, and the cut at 300
    // characters leaves 600, so the limit counts characters and splits none.
    EXPECT_EQ(git_error_text(accents).size(), 600u);
}

TEST(Registry, RequireValidatedFolderUsesCanonicalPaths) {
    TempDir tmp;
    FolderRegistry registry;
    const fs::path repo = tmp.path() / "repo";
    const fs::path app = tmp.path() / "app";
    fs::create_directories(repo);
    fs::create_directories(app / "inner");
    // Taken while the folder exists, because a removed folder no longer resolves.
    const fs::path repo_c = *canonicalize(repo);

    auto r = require_validated_folder(registry, repo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "directory has not been validated as this workspace's repo");

    add_validated_folder(registry, repo_c);
    // Prepared app folders are registered apart from validated ones, yet the same check accepts
    // both.
    add_prepared_app_dir(registry, *canonicalize(app));
    std::vector<fs::path> forms = {repo, fs::path(repo.string() + "/"),
                                   tmp.path() / "app" / ".." / "repo"};
#ifndef _WIN32  // std::filesystem under mingw makes no symbolic links
    fs::create_directory_symlink(repo, tmp.path() / "link");
    forms.push_back(tmp.path() / "link");
#endif
    for (const fs::path& form : forms) {
        auto ok = require_validated_folder(registry, form);
        ASSERT_TRUE(ok) << form << ": " << ok.error();
        EXPECT_EQ(*ok, repo_c);
    }
    EXPECT_TRUE(require_validated_folder(registry, app));
    // Registration covers the folder itself and nothing below it.
    EXPECT_FALSE(require_validated_folder(registry, app / "inner"));

    // The folder stays registered, but its path no longer resolves, so the error is about the path
    // and not about missing validation.
    fs::remove_all(repo);
    auto gone = require_validated_folder(registry, repo);
    ASSERT_FALSE(gone);
#ifdef _WIN32
    EXPECT_EQ(gone.error(), "bad path: " + platform::canonical_path(repo).error());
#else
    EXPECT_EQ(gone.error(), "bad path: No such file or directory");
#endif
}

}  // namespace
}  // namespace halvorns
