// The git runner's hardening with real git: repository configuration cannot run programs,
// inherited GIT_* variables cannot redirect it, the ext transport is refused, and a missing git
// is an empty failure.
#include <gtest/gtest.h>

#include <cstdlib>

#include "git_repos.h"
#include "local_agent/workspace/git.h"
#include "platform/env.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::DriverOptions;
using testing::GitWorld;
using testing::TempDir;
namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(("#!/bin/sh\n" + body + "\n").c_str(), f);
    std::fclose(f);
    fs::permissions(path, fs::perms::owner_all);
}

// A process-wide variable set for one test and put back afterwards.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)), old(platform::env_get(name)) {
        if (value) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnv() {
        if (old) {
            ::setenv(name.c_str(), old->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
};

TEST(GitRunner, HooksAndMonitorNeverRunThroughAnyWorkspaceCommand) {
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    GitWorld git{tmp.path() / "origins", home};
    const fs::path checkout = home / "work" / "widget";
    git.make_origin("acme/widget");
    git.clone_as_hosted("acme/widget", checkout);

    const fs::path marker = tmp.path() / "marker";
    const fs::path hooks = tmp.path() / "hooks";
    fs::create_directories(hooks);
    for (const char* hook : {"post-checkout", "reference-transaction", "post-index-change"}) {
        write_script(hooks / hook, "echo " + std::string(hook) + " >> " + marker.string());
    }
    write_script(tmp.path() / "monitor", "echo fsmonitor >> " + marker.string());
    git.git(checkout, {"config", "core.hooksPath", hooks.string()});
    git.git(checkout, {"config", "core.fsmonitor", (tmp.path() / "monitor").string()});

    // The trap works for plain git...
    git.git(checkout, {"status", "--porcelain"});
    ASSERT_TRUE(fs::exists(marker)) << "plain git should have run the monitor";
    fs::remove(marker);

    // ...but not for anything the shell runs.
    DriverClient driver{home};
    driver.send({{"queue", "picker"}, {"answer", checkout.string()}});
    driver.call("pick_repo_dir");
    Json v = driver.call("validate_repo",
                         {{"path", checkout.string()}, {"expectedRepo", "acme/widget"}});
    ASSERT_EQ(v.at("ok").at("ok"), true) << v.dump();
    Json wt =
        driver.call("prepare_run_branch",
                    {{"path", checkout.string()}, {"branch", "run/1"}, {"defaultBranch", "main"}});
    ASSERT_EQ(wt.at("ok").at("ok"), true) << wt.dump();
    const std::string wt_path = wt.at("ok").at("worktreePath");
    for (const std::string& p : {checkout.string(), wt_path}) {
        Json rep = driver.call("git_run_report",
                               {{"path", p}, {"branch", "run/1"}, {"sinceSha", nullptr}});
        EXPECT_TRUE(rep.contains("ok")) << rep.dump();
    }
    Json removed = driver.call("remove_worktree",
                               {{"repoPath", checkout.string()}, {"worktreePath", wt_path}});
    EXPECT_TRUE(removed.contains("ok")) << removed.dump();
    EXPECT_FALSE(fs::exists(marker)) << "a hook or monitor ran";
}

TEST(GitRunner, InheritedGitVariablesAreDroppedAndMissingGitFailsEmpty) {
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    GitWorld git{tmp.path() / "origins", home};
    const fs::path checkout = home / "work" / "widget";
    const fs::path decoy = home / "work" / "decoy";
    git.make_origin("acme/widget");
    git.make_origin("evil/decoy");
    git.clone_as_hosted("acme/widget", checkout);
    git.clone_as_hosted("evil/decoy", decoy);

    {
        // In-process: GIT_* names (even the bare prefix) go, GIT without the underscore stays.
        ScopedEnv dir("GIT_DIR", (decoy / ".git").c_str());
        ScopedEnv probe("GIT_HV_PROBE", "leaked");
        ScopedEnv bare("GIT_", "leaked");
        ScopedEnv kept("GITHV_PROBE", "kept");
        auto origin = git_output(checkout, {"remote", "get-url", "origin"}, 5);
        EXPECT_EQ(origin, "git@github.com:acme/widget.git");
        auto seen = run_git(
            checkout, {"-c", "alias.probe=!echo \"[$GIT_HV_PROBE][$GIT_][$GITHV_PROBE]\"", "probe"},
            5);
        ASSERT_TRUE(seen) << seen.error();
        EXPECT_EQ(*seen, "[][][kept]");
    }

    // Through the driver: the shell's own environment names another repository.
    DriverOptions options;
    options.env["GIT_DIR"] = (decoy / ".git").string();
    options.env["GIT_WORK_TREE"] = decoy.string();
    {
        DriverClient driver{home, options};
        driver.send({{"queue", "picker"}, {"answer", checkout.string()}});
        driver.call("pick_repo_dir");
        Json v = driver.call("validate_repo",
                             {{"path", checkout.string()}, {"expectedRepo", "acme/widget"}});
        EXPECT_EQ(v.at("ok").at("originUrl"), "git@github.com:acme/widget.git");
        EXPECT_EQ(v.at("ok").at("ok"), true);
    }

    // git missing from PATH.
    {
        ScopedEnv path("PATH", (tmp.path() / "empty-bin").c_str());
        auto r = run_git(checkout, {"--version"}, 5);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "");
    }
    DriverOptions no_git;
    no_git.env["PATH"] = (tmp.path() / "empty-bin").string();
    DriverClient driver{home, no_git};
    driver.send({{"queue", "picker"}, {"answer", checkout.string()}});
    driver.call("pick_repo_dir");
    Json v = driver.call("validate_repo",
                         {{"path", checkout.string()}, {"expectedRepo", "acme/widget"}});
    EXPECT_EQ(v.at("ok").at("error"), "git is not installed on this computer");
}

TEST(GitRunner, ExtTransportRefusedAndErrorsAreGitsLastLines) {
    TempDir tmp;
    const fs::path repo = tmp.path() / "repo";
    fs::create_directories(repo);
    testing::git_in(repo, {"init", "-q"}, tmp.path());
    const fs::path marker = tmp.path() / "ext-ran";
    auto r = run_git(repo, {"fetch", "ext::sh -c touch% " + marker.string()}, 10);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("ext"), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(marker));

    auto missing = run_git(repo, {"rev-parse", "--verify", "no-such-ref"}, 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "fatal: Needed a single revision");
    auto out = run_git(repo, {"rev-parse", "--is-inside-work-tree"}, 5);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "true");
}

}  // namespace
}  // namespace halvorns
