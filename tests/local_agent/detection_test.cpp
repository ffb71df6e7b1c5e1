#include <gtest/gtest.h>

#include <chrono>

#include "local_agent/detection.h"
#include "local_agent/detection_support.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

using testing::FakeBin;
using testing::ScopedEnv;
using testing::TempDir;

TEST(ClaudeMinimum, IsTwoOneTwoTwentyThree) {
    for (const char* yes : {"2.1.223", "2.1.230 (Claude Code)", "2.2.0", "3.0.0"}) {
        EXPECT_TRUE(claude_meets_min(std::string(yes))) << yes;
    }
    for (const char* no : {"2.1.222", "1.99.999", "2.0.500", "garbage", ""}) {
        EXPECT_FALSE(claude_meets_min(std::string(no))) << no;
    }
    EXPECT_FALSE(claude_meets_min(std::nullopt));
}

TEST(HarnessVersion, FirstLineOfOutputElseOfErrors) {
    TempDir tmp;
    FakeBin bin(tmp.path());
    const std::string exe = bin.install("tool").string();
    struct Case {
        std::string out, err;
        int code;
        std::optional<Version> want;
    };
    const std::string junk("\xff\xfe\x00\x01\x80 9.9.9", 11);
    const Case cases[] = {
        {"codex-cli 0.46.0\n", "", 0, Version{0, 46, 0}},
        {"tool v1.2.3-beta.1 (build 7)\n", "", 0, Version{1, 2, 3}},
        {"1.2.3+sha.abc\n", "", 0, Version{1, 2, 3}},
        {"vv1.2.3\n", "", 0, std::nullopt},
        {"Tool\n1.2.3\n", "", 0, std::nullopt},      // the second line is not read
        {"", "warn: 4.5.6\n", 0, Version{4, 5, 6}},  // printed on standard error only
        {"no version here\n", "7.8.9", 0, Version{7, 8, 9}},
        {"1.2.3\n", "", 1, std::nullopt},        // non-zero exit
        {"", "", 0, std::nullopt},               // nothing at all
        {junk + "\n", "", 0, Version{9, 9, 9}},  // invalid UTF-8 before the version
        {"1.2.3\r\n", "", 0, Version{1, 2, 3}},
    };
    for (const Case& c : cases) {
        bin.answer("tool", "--version", c.out, c.err, c.code);
        EXPECT_EQ(harness_version(exe, 5), c.want) << c.out << "|" << c.err;
    }
}

TEST(HarnessVersion, HangingOrMissingProgramGivesNoneWithinTheLimit) {
    TempDir tmp;
    FakeBin bin(tmp.path());
    const std::string exe = bin.install("tool").string();
    bin.answer("tool", "--version", "1.2.3\n", "", 0, 30);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(harness_version(exe, 1), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(harness_version((tmp.path() / "missing").string(), 5), std::nullopt);
}

TEST(HelpMentions, SearchesOutputThenErrorsOfASuccessfulHelp) {
    TempDir tmp;
    FakeBin bin(tmp.path());
    const std::string exe = bin.install("tool").string();
    bin.answer("tool", "exec --help", "Usage: tool exec\n  --json  events\n");
    EXPECT_TRUE(help_mentions(exe, {"exec"}, "--json"));
    EXPECT_FALSE(help_mentions(exe, {"exec"}, "--jsonl"));
    EXPECT_FALSE(help_mentions(exe, {}, "--json"));  // plain "--help" has no answer: exit 2

    bin.answer("tool", "--help", "", "usage on stderr: --acp\n");
    EXPECT_TRUE(help_mentions(exe, {}, "--acp"));
    bin.answer("tool", "--help", "--acp\n", "", 1);
    EXPECT_FALSE(help_mentions(exe, {}, "--acp"));

    // Megabytes of help with the needle at the very end, invalid UTF-8 and NUL bytes before it.
    std::string huge(3 * 1024 * 1024, 'x');
    huge += std::string("\xc3\x28\x00\xff", 4) + " --patch\n";
    bin.answer("tool", "--help", huge);
    EXPECT_TRUE(help_mentions(exe, {}, "--patch"));
    // A needle split by an invalid byte does not match after lossy decoding.
    bin.answer("tool", "--help", "--pa\xfftch\n");
    EXPECT_FALSE(help_mentions(exe, {}, "--patch"));
}

TEST(HarnessIsUsable, ProbesTheRightArgumentsAndNeedle) {
    TempDir tmp;
    FakeBin bin(tmp.path());
    for (Harness h : kAllHarnesses) {
        const std::string id(harness_id(h));
        const std::string exe = bin.install(id, id).string();
        EXPECT_TRUE(harness_is_usable(h, exe)) << id;
    }
    // Help that does not name the flag, or a help probe that fails, makes the install unusable.
    bin.answer("codex", "exec --help", "Usage: codex exec [PROMPT]\n");
    EXPECT_FALSE(harness_is_usable(Harness::codex, (tmp.path() / "codex").string()));
    bin.answer("openclaw", "agent exec --help", "--message-file\n", "", 3);
    EXPECT_FALSE(harness_is_usable(Harness::open_claw, (tmp.path() / "openclaw").string()));
    // Hermes has no help probe: only "acp --check" and its exit code count.
    bin.answer("hermes", "acp --check", "", "not configured\n", 1);
    EXPECT_FALSE(harness_is_usable(Harness::hermes, (tmp.path() / "hermes").string()));
    // Claude Code is always usable here; its version decides elsewhere.
    EXPECT_TRUE(harness_is_usable(Harness::claude, (tmp.path() / "nothing").string()));
}

TEST(FindHarnessExecutable, UserFolderFirstThenPathInOrder) {
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path local_bin = home / ".local/bin";
    FakeBin a(tmp.path() / "a"), b(tmp.path() / "b"), user(local_bin);
    fs::create_directories(tmp.path() / "empty");
    const std::string path_var =
        (tmp.path() / "empty").string() + ":" + a.dir().string() + ":" + b.dir().string();
    ScopedEnv env({{"HOME", home.string()}, {"PATH", path_var}});

    EXPECT_EQ(find_harness_executable(Harness::codex), std::nullopt);

    // npm-style shims with another suffix are not the executable.
    testing::write_text(a.dir() / "codex.cmd", "@echo off\n");
    testing::write_text(a.dir() / "codex.exe", "");
    EXPECT_EQ(find_harness_executable(Harness::codex), std::nullopt);

    b.install("codex");
    EXPECT_EQ(find_harness_executable(Harness::codex), (b.dir() / "codex").string());
    a.install("codex");
    EXPECT_EQ(find_harness_executable(Harness::codex), (a.dir() / "codex").string());
    user.install("codex");
    EXPECT_EQ(find_harness_executable(Harness::codex), home.string() + "/.local/bin/codex");

    // A folder, or a link to a folder, under the program's name is passed over.
    fs::create_directories(local_bin / "claude");
    fs::create_directories(tmp.path() / "folder");
    fs::create_directory_symlink(tmp.path() / "folder", a.dir() / "claude");
    testing::write_text(b.dir() / "claude", "#!/bin/sh\n");
    EXPECT_EQ(find_harness_executable(Harness::claude), (b.dir() / "claude").string());

    // A dangling link does not count either.
    fs::create_symlink(tmp.path() / "gone", a.dir() / "grok");
    EXPECT_EQ(find_harness_executable(Harness::grok), std::nullopt);

    // The display name is never used to find a program.
    testing::write_text(a.dir() / "DeepSeek Harness", "");
    EXPECT_EQ(find_harness_executable(Harness::dsh), std::nullopt);
}

TEST(FindHarnessExecutable, PathEntriesAreUsedAsWritten) {
    TempDir tmp;
    FakeBin a(tmp.path() / "a");
    a.install("pi");
    {
        // A trailing slash stays as written; no HOME means no user folder.
        ScopedEnv env({{"HOME", std::nullopt}, {"PATH", a.dir().string() + "/"}});
        EXPECT_EQ(find_harness_executable(Harness::pi), a.dir().string() + "/pi");
    }
    {
        // Entries are not trimmed: " /x" is another folder than "/x".
        ScopedEnv env({{"HOME", std::nullopt}, {"PATH", " " + a.dir().string()}});
        EXPECT_EQ(find_harness_executable(Harness::pi), std::nullopt);
    }
    {
        ScopedEnv env({{"HOME", std::nullopt}, {"PATH", std::nullopt}});
        EXPECT_EQ(find_harness_executable(Harness::pi), std::nullopt);
    }
}

TEST(FindClaude, ReportsThePathEvenWhenTheVersionQueryFails) {
    TempDir tmp;
    FakeBin bin(tmp.path() / "bin");
    ScopedEnv env({{"HOME", (tmp.path() / "home").string()}, {"PATH", bin.dir().string()}});
    EXPECT_FALSE(find_claude());

    bin.install("claude", "claude");
    bin.answer("claude", "--version", " \n2.1.230 (Claude Code)\u00a0\n\n");
    auto found = find_claude();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, (bin.dir() / "claude").string());
    EXPECT_EQ(found->version, "2.1.230 (Claude Code)");

    bin.answer("claude", "--version", "2.1.230\n", "", 1);
    found = find_claude();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, (bin.dir() / "claude").string());
    EXPECT_EQ(found->version, std::nullopt);
}

}  // namespace
}  // namespace halvorns
