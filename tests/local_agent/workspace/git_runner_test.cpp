// The git runner's hardening with real git: repository configuration cannot run programs,
// inherited GIT_* variables cannot redirect it, the ext transport is refused, and a missing git
// is an empty failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "git_repos.h"
#include "local_agent/workspace/git.h"
#include "platform/env.h"
#include "support/driver_client.h"
#include "support/files.h"
#include "support/scoped_env.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::DriverOptions;
using testing::GitWorld;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;
using namespace std::string_literals;

// Writes an executable shell script, readable and runnable by its owner alone. The parent folder
// must exist already. The file is closed before anyone runs it, since Linux refuses to execute a
// file that is still open for writing.
void write_script(const fs::path& path, const std::string& body) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(("#!/bin/sh\n" + body + "\n").c_str(), f);
    std::fclose(f);
    fs::permissions(path, fs::perms::owner_all);
}

// The hooks and the monitor each append a line to one marker file, so the existence of that file
// is the whole evidence. It is checked once after all driver calls, which covers validation,
// branch preparation, both reports and the removal together.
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
    // These hooks fire at different moments: after a checkout or worktree add, on each reference
    // update, and when the index is written. Together they cover the calls below, which create a
    // branch, fill a worktree and refresh an index.
    for (const char* hook : {"post-checkout", "reference-transaction", "post-index-change"}) {
        write_script(hooks / hook, "echo " + std::string(hook) + " >> " + marker.string());
    }
    write_script(tmp.path() / "monitor", "echo fsmonitor >> " + marker.string());
    // Written to the checkout's own configuration, which its worktrees share, so the run's
    // worktree would use the same hooks.
    git.git(checkout, {"config", "core.hooksPath", hooks.string()});
    git.git(checkout, {"config", "core.fsmonitor", (tmp.path() / "monitor").string()});

    // The trap works for plain git...
    git.git(checkout, {"status", "--porcelain"});
    ASSERT_TRUE(fs::exists(marker)) << "plain git should have run the monitor";
    // Removed so that a marker found at the end can only come from the driver's calls.
    fs::remove(marker);

    // ...but not for anything the shell runs.
    DriverClient driver{home};
    Json v = driver.pick_and_validate(checkout, "acme/widget");
    ASSERT_EQ(v.at("ok").at("ok"), true) << v.dump();
    Json wt =
        driver.call("prepare_run_branch",
                    {{"path", checkout.string()}, {"branch", "run/1"}, {"defaultBranch", "main"}});
    ASSERT_EQ(wt.at("ok").at("ok"), true) << wt.dump();
    const std::string wt_path = wt.at("ok").at("worktreePath");
    // The report is asked for in both folders because the worktree shares the repository's
    // configuration but has an index of its own to refresh.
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

// Each key names a script that records the key when run. Where: "local" (the config file),
// "worktree" (config.worktree), "include" (a file named by include.path) or "includeIf" (a file
// named by includeIf "gitdir:...").
struct FolderProgram {
    const char* key;
    // Any value other than "local", "worktree" and "include" lands in the conditional file.
    const char* where;
};

constexpr FolderProgram kFolderPrograms[] = {
    {"filter.evil.clean", "local"},      // status
    {"filter.evil.smudge", "local"},     // worktree add
    {"filter.proc.process", "include"},  // status, worktree add
    {"diff.evil.textconv", "local"},
    {"diff.evil.command", "local"},
    {"diff.external", "include"},
    {"merge.evil.driver", "local"},
    {"core.sshCommand", "worktree"},  // fetch over ssh
    {"core.gitProxy", "local"},
    {"core.askPass", "local"},
    {"credential.helper", "local"},
    {"credential.https://github.com.helper", "include"},
    {"remote.origin.uploadpack", "includeIf"},  // fetch from a local origin
    {"remote.origin.receivepack", "local"},
    {"core.alternateRefsCommand", "local"},  // fetch into a repository with alternates
    {"core.pager", "local"},
    {"pager.log", "local"},
    {"core.editor", "local"},
    {"sequence.editor", "local"},
    {"gpg.program", "local"},  // log of a signed commit
    {"gpg.ssh.program", "local"},
    {"interactive.diffFilter", "local"},
};

// Builds a checkout whose configuration names a failing script for every key in the table, then
// arranges files, attributes and history so that ordinary git commands would reach for them. The
// driver must still prepare branches and report correctly, over ssh and from a local origin, while
// the marker stays empty. The order of the setup matters: history is made first, because commits
// made after the programs are configured could run them.
TEST(GitRunner, FolderConfigurationRunsNoProgramButTheUsersOwnSshStillWorks) {
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    GitWorld git{tmp.path() / "origins", home};
    const fs::path checkout = home / "work" / "widget";
    // Two commits give two files, and the second one is needed below to meet a filter of its own.
    const fs::path bare = git.make_origin("acme/widget", 2);
    // The user's global core.sshCommand (the fake ssh) is what reaches the hosted-looking origin.
    git.clone_as_hosted("acme/widget", checkout);
    const std::string origin_main = git.git(bare, {"rev-parse", "main"});

    const fs::path marker = tmp.path() / "ran";
    const fs::path scripts = tmp.path() / "scripts";
    fs::create_directories(scripts);
    const std::string files = git.git(checkout, {"ls-files"});
    // The listing holds two names at this point, so the text after the first line feed is exactly
    // the second name. With a third commit in the origin it would hold several lines.
    const std::string second = files.substr(files.find('\n') + 1);
    // History the programs will meet: a signed commit, and a repository of its own inside the
    // folder, recorded as a submodule, with its own filter.
    const fs::path signer = scripts / "signer";
    // Acts as gpg for one commit: it swallows the commit text, reports SIG_CREATED on standard
    // error, which git requires before it accepts a signature, and prints a signature block. The
    // signature need not verify; it only has to make a later log want to check it.
    write_script(signer,
                 "cat >/dev/null\necho >&2\necho '[GNUPG:] SIG_CREATED D 1 8 00 0 X' >&2\n"
                 "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nx\\n-----END PGP "
                 "SIGNATURE-----\\n'");
    const fs::path sub = checkout / "sub";
    fs::create_directories(sub);
    git.git(sub, {"init", "-q"});
    // The inner repository needs a commit before the outer one can add it, because a submodule
    // entry records a commit id.
    git.commit(sub, "inside");
    git.git(checkout, {"add", "sub"});
    git.git(checkout, {"commit", "-q", "-m", "submodule"});
    // The signer is given for this one command only, so it is not stored in the configuration.
    // Nothing has changed since the last commit, hence --allow-empty. This commit comes last so
    // that it is the newest one, which the report must list first.
    git.git(checkout, {"-c", "gpg.program=" + signer.string(), "commit", "-q", "-S",
                       "--allow-empty", "-m", "signed"});
    write_script(scripts / "sub-clean",
                 "echo 'submodule filter' >> '" + marker.string() + "'\nexit 1");
    // Set after the inner commit, which would otherwise run the filter itself. A status of the
    // outer checkout also looks into the submodule, and that is how this filter could be reached.
    git.git(sub, {"config", "filter.evil.clean", (scripts / "sub-clean").string()});
    write_text(sub / ".git/info/attributes", "* filter=evil\n");

    std::string include_cfg, include_if_cfg;
    // Needed before the loop: without this extension, --worktree writes to the ordinary local
    // file, and config.worktree would go untested.
    git.git(checkout, {"config", "extensions.worktreeConfig", "true"});
    int n = 0;
    for (const auto& p : kFolderPrograms) {
        const fs::path script = scripts / ("program-" + std::to_string(++n));
        // The script records its key and then fails, so a program that does run leaves its name in
        // the marker and may also break the git command that called it.
        write_script(script,
                     "echo '" + std::string(p.key) + "' >> '" + marker.string() + "'\nexit 1");
        const std::string where = p.where;
        const std::string value = script.string();
        if (where == "local") {
            git.git(checkout, {"config", p.key, value});
        } else if (where == "worktree") {
            git.git(checkout, {"config", "--worktree", p.key, value});
        } else {
            std::string key = p.key;
            const auto first = key.find('.');
            const auto last = key.rfind('.');
            std::string section = "[" + key.substr(0, first);
            // A key with a single dot, such as diff.external, has no middle part and becomes plain
            // [diff].
            if (first != last) section += " \"" + key.substr(first + 1, last - first - 1) + "\"";
            (where == "include" ? include_cfg : include_if_cfg) +=
                section + "]\n\t" + key.substr(last + 1) + " = " + value + "\n";
        }
    }
    // Written after the loop, because several keys gather in the same text.
    write_text(tmp.path() / "included.config", include_cfg);
    write_text(tmp.path() / "conditional.config", include_if_cfg);
    git.git(checkout, {"config", "include.path", (tmp.path() / "included.config").string()});
    // The condition names the checkout's own .git folder, so the file is read when git runs in the
    // checkout.
    git.git(checkout, {"config", "includeIf.gitdir:" + (checkout / ".git").string() + ".path",
                       (tmp.path() / "conditional.config").string()});
    // Makes a plain log verify signatures, which calls gpg.program for the signed commit.
    git.git(checkout, {"config", "log.showSignature", "true"});

    // What else makes git reach for them: attributes naming the drivers (shared with every
    // worktree), alternates, and files whose times no longer match the index.
    write_text(checkout / ".git/info/attributes",
               "* filter=evil diff=evil merge=evil\n" + second + " filter=proc\n");
    // With alternates present, a fetch asks for the references of the other repository, and
    // core.alternateRefsCommand would run for that.
    write_text(checkout / ".git/objects/info/alternates", (bare / "objects").string() + "\n");
    // A changed time makes status read a file's content again, and the content goes through the
    // clean filter. Paths inside .git, the submodule's included, are left alone.
    for (const auto& entry : fs::recursive_directory_iterator(checkout)) {
        if (entry.is_regular_file() && entry.path().string().find("/.git/") == std::string::npos) {
            fs::last_write_time(entry.path(),
                                fs::last_write_time(entry.path()) + std::chrono::hours(1));
        }
    }
    const std::string head = git.git(checkout, {"rev-parse", "HEAD"});
    // The setup itself must not have run any of the programs, or the check at the end would blame
    // the driver for it.
    ASSERT_FALSE(fs::exists(marker)) << read_text(marker);

    DriverClient driver{home};
    Json v = driver.pick_and_validate(checkout, "acme/widget");
    EXPECT_EQ(v.at("ok").at("ok"), true) << v.dump();
    // Answers read without throwing, so that the programs that ran are still reported.
    auto ok = [](const Json& answer, const char* key) {
        // A missing "ok" becomes an empty object and a missing key becomes null, so a failed call
        // fails its comparison and the test goes on to the marker.
        return answer.value("ok", Json::object()).value(key, Json());
    };
    auto prepare = [&](const std::string& branch) {
        Json wt = driver.call(
            "prepare_run_branch",
            {{"path", checkout.string()}, {"branch", branch}, {"defaultBranch", "main"}});
        // The base must be main as the origin has it, not the local head, which is two commits
        // further on: the submodule and the signed one.
        EXPECT_EQ(ok(wt, "baseSha"), origin_main) << wt.dump();
        // An empty string on failure lets the test carry on and still report which programs ran.
        return ok(wt, "worktreePath").is_string() ? ok(wt, "worktreePath").get<std::string>()
                                                  : std::string();
    };
    const std::string over_ssh = prepare("run/ssh");
    // The second file has the filter "proc" while the others have "evil", because the later
    // attributes line wins. Its presence shows that the worktree was filled even though that
    // filter was switched off.
    EXPECT_TRUE(fs::exists(fs::path(over_ssh) / second)) << over_ssh;
    Json rep = driver.call(
        "git_run_report", {{"path", checkout.string()}, {"branch", "main"}, {"sinceSha", nullptr}});
    EXPECT_EQ(ok(rep, "headSha"), head) << rep.dump();
    const Json commits = ok(rep, "commits");
    EXPECT_EQ(commits.empty() ? Json() : commits.front().value("subject", Json()), "signed")
        << rep.dump();
    // The submodule commit and the signed one exist only in the checkout, so its main is ahead of
    // the origin's.
    EXPECT_EQ(ok(rep, "aheadOfOrigin"), true) << rep.dump();
    rep = driver.call("git_run_report",
                      {{"path", over_ssh}, {"branch", "run/ssh"}, {"sinceSha", nullptr}});
    EXPECT_EQ(ok(rep, "headSha"), origin_main) << rep.dump();
    EXPECT_EQ(ok(rep, "dirty"), false) << rep.dump();

    // The same folder fetching from a local origin, where upload-pack runs on this computer.
    git.git(checkout, {"remote", "set-url", "origin", bare.string()});
    // A new branch name, so that this call has a branch and worktree of its own to make. The
    // checks are those inside the helper.
    prepare("run/local");

    // The text is compared rather than the file's existence, so a failure lists the key of each
    // program that ran.
    EXPECT_EQ(read_text(marker), "") << "programs named by the folder ran";
}

// A relative PATH entry is resolved against the folder git works in, so a bare program name in the
// user's own filter could find a file of the checkout. The test first shows that happening with
// plain git, then starts a driver with each form of relative entry and expects no run of the
// folder's copy.
TEST(GitRunner, RelativePathEntriesNeverReachAProgramOfTheFolder) {
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    GitWorld git{tmp.path() / "origins", home};
    const fs::path checkout = home / "work" / "widget";
    git.make_origin("acme/widget", 2);
    git.clone_as_hosted("acme/widget", checkout);
    // The user's own filter, named by its bare program name as installers write it, and the
    // folder's own program of that name.
    git.git(checkout, {"config", "--global", "filter.lfs.clean", "git-lfs clean -- %f"});
    write_text(checkout / ".git/info/attributes", "* filter=lfs\n");
    const fs::path marker = tmp.path() / "ran";
    // The copy in the checkout itself answers the entries "", "." and "./", and the one in tools
    // answers "tools".
    for (const fs::path& folder : {checkout, checkout / "tools"}) {
        fs::create_directories(folder);
        // After recording the run it passes the content through unchanged, so the filter does its
        // job and only the marker gives it away.
        write_script(folder / "git-lfs", "echo folder >> '" + marker.string() + "'\ncat");
    }
    // Files whose times no longer match the index make the status read them through the filter.
    auto touch_files = [&] {
        // Only the top level is walked, so nothing inside .git is touched.
        for (const auto& entry : fs::directory_iterator(checkout)) {
            if (entry.is_regular_file()) {
                fs::last_write_time(entry.path(),
                                    fs::last_write_time(entry.path()) + std::chrono::hours(1));
            }
        }
    };
    const std::string path = platform::env_get("PATH").value_or("/usr/bin:/bin");

    // The trap works for plain git run with such a PATH...
    touch_files();
    // An alias that starts with ! runs in a shell at the top of the checkout, so "." in PATH means
    // the checkout there. Git then finds the folder's git-lfs when status needs the clean filter.
    git.git(checkout, {"-c", "alias.trap=!PATH=.:$PATH git status -s", "trap"});
    ASSERT_TRUE(fs::exists(marker)) << "plain git should have run the folder's git-lfs";
    fs::remove(marker);

    // ...but not for the shell, whichever form the relative entry takes.
    for (const std::string entry : {"", ".", "./", "tools"}) {
        // Needed in each round, because a status may store the new times in the index and would
        // then have no reason to read the files again.
        touch_files();
        DriverOptions options;
        // For the empty entry this gives ":/usr/bin:...", and an empty element at the start of
        // PATH means the current folder.
        options.env["PATH"] = entry + ":" + path;
        DriverClient driver{home, options};
        Json v = driver.pick_and_validate(checkout, "acme/widget");
        EXPECT_EQ(v.at("ok").at("ok"), true) << v.dump();
        EXPECT_FALSE(fs::exists(marker)) << "PATH entry \"" << entry << "\": " << read_text(marker);
        // Keeps a failure with one entry from showing up again under the next ones.
        fs::remove(marker);
    }
}

// Conditional includes depend on the branch and on where git's folder lies, so reading the
// configuration in the checkout alone would miss filters that apply only in a run's worktree. Four
// conditions each bring in a filter for one file, and the driver must prepare, rebuild, report on
// and remove a worktree without running any of them.
TEST(GitRunner, ConditionalIncludesNameNoProgramWhereverACallPutsGit) {
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    GitWorld git{tmp.path() / "origins", home};
    const fs::path checkout = home / "work" / "widget";
    // Four commits give four files, one for each condition below.
    git.make_origin("acme/widget", 4);
    git.clone_as_hosted("acme/widget", checkout);
    const fs::path marker = tmp.path() / "ran";

    // Each condition includes a file naming the filters of one file of the checkout; the
    // attributes (shared with every worktree) name them. Only the last one applies in the
    // checkout itself; the others apply in a run's worktree, on its branch.
    const std::pair<std::string, std::string> conditions[] = {
        {"onbranch:run/**", "onbranch"},
        {"gitdir:**/.git/worktrees/**", "gitdir"},
        {"gitdir/i:**/.GIT/WORKTREES/**", "gitdiri"},
        {"hasconfig:remote.*.url:git@github.com:**", "hasconfig"},
    };
    std::string attributes;
    std::istringstream files(git.git(checkout, {"ls-files"}));
    for (const auto& [condition, driver] : conditions) {
        const fs::path script = tmp.path() / driver;
        // The first argument is smudge or clean, so the marker shows the filter and the direction,
        // for example "onbranch smudge". The content passes through unchanged.
        write_script(script, "echo '" + driver + " '\"$1\" >> '" + marker.string() + "'\ncat");
        const fs::path config = tmp.path() / (driver + ".config");
        write_text(config, "[filter \"" + driver + "\"]\n\tsmudge = " + script.string() +
                               " smudge\n\tclean = " + script.string() + " clean\n");
        git.git(checkout, {"config", "includeIf." + condition + ".path", config.string()});
        std::string file;
        std::getline(files, file);
        // Pairs the next listed file with this condition's filter, giving lines such as "name
        // filter=onbranch".
        attributes += file + " filter=" + driver + "\n";
    }
    write_text(checkout / ".git/info/attributes", attributes);

    // The trap works for plain git: a worktree on a run branch runs the filters.
    const fs::path plain = tmp.path() / "plain";
    // The branch run/plain matches the onbranch pattern, and the new worktree's git folder lies
    // under .git/worktrees, which matches the gitdir one. Hooks are turned off, so only filters
    // can write to the marker.
    git.git(checkout, {"-c", "core.hooksPath=/dev/null", "worktree", "add", "-q", "-b", "run/plain",
                       plain.string(), "origin/main"});
    EXPECT_NE(read_text(marker).find("onbranch smudge"), std::string::npos) << read_text(marker);
    EXPECT_NE(read_text(marker).find("gitdir smudge"), std::string::npos) << read_text(marker);
    git.git(checkout, {"worktree", "remove", "--force", plain.string()});
    // Done after the last plain git call that could run a filter, so anything found later comes
    // from the driver.
    fs::remove(marker);

    // The shell: a run branch prepared (twice, which rebuilds the worktree), reported on in both
    // folders, and removed.
    DriverClient driver{home};
    Json v = driver.pick_and_validate(checkout, "acme/widget");
    EXPECT_EQ(v.at("ok").at("ok"), true) << v.dump();
    std::string worktree;
    for (int i = 0; i < 2; ++i) {
        Json wt = driver.call(
            "prepare_run_branch",
            {{"path", checkout.string()}, {"branch", "run/1"}, {"defaultBranch", "main"}});
        // Stops the test here on failure, since the next line would throw on an answer without a
        // path.
        ASSERT_EQ(wt.value("ok", Json::object()).value("ok", Json()), true) << wt.dump();
        worktree = wt.at("ok").at("worktreePath").get<std::string>();
        // Plain git may be used here because ls-files reads only the index and never a file's
        // content, so it runs no filter.
        std::istringstream listed(git.git(checkout, {"ls-files"}));
        for (std::string file; std::getline(listed, file);) {
            EXPECT_TRUE(fs::exists(fs::path(worktree) / file)) << file;
        }
        // Files whose times no longer match the index make the status read them again.
        for (const auto& entry : fs::directory_iterator(worktree)) {
            if (entry.is_regular_file()) {
                fs::last_write_time(entry.path(),
                                    fs::last_write_time(entry.path()) + std::chrono::hours(1));
            }
        }
        for (const std::string& folder : {checkout.string(), worktree}) {
            Json rep = driver.call("git_run_report",
                                   {{"path", folder}, {"branch", "run/1"}, {"sinceSha", nullptr}});
            // The files' times were changed but their content was not, so status has to read them
            // again and still find them clean. A missing answer becomes null, which is not equal
            // to false and fails too.
            EXPECT_EQ(rep.value("ok", Json::object()).value("dirty", Json()), false) << rep.dump();
        }
    }
    Json removed = driver.call("remove_worktree",
                               {{"repoPath", checkout.string()}, {"worktreePath", worktree}});
    EXPECT_TRUE(removed.contains("ok")) << removed.dump();
    EXPECT_EQ(read_text(marker), "") << "filters named by conditional includes ran";
}

// The driver points git at a hooks folder in the user's state folder. That folder may have been
// filled or opened up beforehand, so the test prepares it in a bad state and expects it emptied,
// closed to others and never used as found. In the second half a link stands in its place.
TEST(GitRunner, HooksComeFromAnEmptyFolderOnlyThisUserMayOpen) {
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    GitWorld git{tmp.path() / "origins", home};
    const fs::path checkout = home / "work" / "widget";
    git.make_origin("acme/widget");
    git.clone_as_hosted("acme/widget", checkout);
    const fs::path marker = tmp.path() / "ran";
    // The test creates this folder itself before any driver has started, so the path must match
    // the one the shell uses.
    const fs::path hooks = home / ".local/state/Halvorns/git-hooks";

    // Whatever was put into the folder, and however open it was left, is gone before git runs.
    fs::create_directories(hooks / "inner");
    for (const fs::path& hook : {hooks / "post-checkout", hooks / "reference-transaction"}) {
        write_script(hook, "echo hook >> '" + marker.string() + "'");
    }
    // An entry that is itself a link has to go as well, not just plain files and folders.
    fs::create_symlink(hooks / "post-checkout", hooks / "post-index-change");
    fs::permissions(hooks, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    {
        // This driver is gone before the folder is examined and replaced by a link; the second
        // half starts its own.
        DriverClient driver{home};
        Json v = driver.pick_and_validate(checkout, "acme/widget");
        EXPECT_EQ(v.at("ok").at("ok"), true) << v.dump();
        Json wt = driver.call(
            "prepare_run_branch",
            {{"path", checkout.string()}, {"branch", "run/1"}, {"defaultBranch", "main"}});
        EXPECT_EQ(wt.value("ok", Json::object()).value("ok", Json()), true) << wt.dump();
    }
    EXPECT_FALSE(fs::exists(marker)) << read_text(marker);
    EXPECT_TRUE(fs::is_empty(hooks));
    // Masked to the permission bits: the folder was left open to everyone and must end with read,
    // write and search for its owner only.
    EXPECT_EQ(fs::status(hooks).permissions() & fs::perms::all, fs::perms::owner_all);

    // A link in its place is refused, not followed: git does not run at all.
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    write_script(elsewhere / "post-checkout", "echo hook >> '" + marker.string() + "'");
    // The real folder has to go first, because a link cannot be created where something already
    // exists.
    fs::remove_all(hooks);
    fs::create_directory_symlink(elsewhere, hooks);
    DriverClient driver{home};
    // Validation already needs git, so the refusal shows up in this first call, as an answer with
    // ok false and an error text.
    Json v = driver.pick_and_validate(checkout, "acme/widget");
    EXPECT_EQ(v.at("ok").at("ok"), false) << v.dump();
    EXPECT_NE(v.at("ok").at("error").get<std::string>().find("git's hooks folder"),
              std::string::npos)
        << v.dump();
    // Emptying must not reach through the link: the file in the folder it points to is still
    // there.
    EXPECT_TRUE(fs::exists(elsewhere / "post-checkout"));
    EXPECT_FALSE(fs::exists(marker));
}

// Works on lists of configuration entries alone, without running git. Entries of the folder, local
// or worktree, select which keys need an override; the value comes from the user's global or
// system entries where they have one, and otherwise a neutral one is given.
TEST(GitRunner, FolderProgramKeysGetTheUsersOwnValueOrAHarmlessOne) {
    // Given on every call, whatever the folder says; the user's own value where there is one.
    const std::vector<GitConfigOverride> always = {{"core.sshcommand", "ssh"}};
    // An empty credential.helper clears the helpers git has gathered so far, including those for
    // single addresses. It is expected in every case.
    const GitConfigOverride no_helpers = {"credential.helper", ""};

    struct Case {
        std::vector<GitConfigEntry> entries;
        std::vector<GitConfigOverride> rest;        // after the always-given single value
        // Left empty in most cases; the loop then puts the always-given value in its place.
        std::vector<GitConfigOverride> first = {};  // in place of the always-given values
    };
    // The user's last value wins: system a and global b give b, whatever the folder says. A bare
    // key, such as filter.lfs.required without a value, counts as true. If only the folder sets a
    // filter, required becomes false, because git fails on a required filter that has no command.
    // A folder's core.gitproxy is answered by refusing the git protocol altogether.
    const Case cases[] = {
        {{{"command", "core.fsmonitor", ""},
          {"local", "user.name", "x"},
          {"local", "remote.origin.url", "/tmp/x"}},
         {no_helpers}},
        {{{"local", "filter.evil.clean", "x"}, {"worktree", "filter.evil.smudge", "x"}},
         {{"filter.evil.clean", ""}, {"filter.evil.smudge", ""}, no_helpers}},
        {{{"global", "filter.lfs.process", "git-lfs filter-process"},
          {"global", "filter.lfs.required", std::nullopt},
          {"local", "filter.lfs.process", "x"},
          {"local", "filter.lfs.required", "true"}},
         {{"filter.lfs.process", "git-lfs filter-process"},
          {"filter.lfs.required", "true"},
          no_helpers}},
        {{{"local", "filter.x.required", "true"}}, {{"filter.x.required", "false"}, no_helpers}},
        {{{"global", "core.sshcommand", "ssh -i key"}},
         {no_helpers},
         {{"core.sshcommand", "ssh -i key"}}},
        {{{"system", "core.sshcommand", "a"},
          {"global", "core.sshcommand", "b"},
          {"local", "core.sshcommand", "x"},
          {"local", "remote.origin.uploadpack", "x"}},
         {no_helpers},
         {{"core.sshcommand", "b"}}},
        {{{"worktree", "core.askpass", "x"},
          {"local", "core.editor", "x"},
          {"local", "core.pager", "x"},
          {"local", "core.alternaterefscommand", "x"}},
         {{"core.askpass", ""},
          {"core.editor", ":"},
          {"core.pager", "cat"},
          {"core.alternaterefscommand", "true"},
          no_helpers}},
        {{{"local", "diff.evil.textconv", "x"},
          {"local", "diff.external", "x"},
          {"local", "merge.evil.driver", "x"},
          {"local", "gpg.program", "x"},
          {"local", "gpg.x509.program", "x"},
          {"local", "gpg.ssh.defaultkeycommand", "x"},
          {"local", "hook.lint.command", "x"}},
         {{"diff.evil.textconv", ""},
          {"diff.external", ""},
          {"merge.evil.driver", ""},
          {"gpg.program", ""},
          {"gpg.x509.program", ""},
          {"gpg.ssh.defaultkeycommand", ""},
          {"hook.lint.command", ""},
          no_helpers}},
        // Lists: emptied, then the user's own entries given again in their order.
        {{{"system", "credential.https://a.example.helper", "gcloud.sh"},
          {"global", "credential.helper", "store"},
          {"local", "credential.https://github.com.helper", "x"}},
         {no_helpers,
          {"credential.https://a.example.helper", "gcloud.sh"},
          {"credential.helper", "store"}}},
        {{{"global", "hook.lint.event", "pre-commit"},
          {"local", "hook.lint.event", "post-checkout"}},
         {no_helpers, {"hook.lint.event", ""}, {"hook.lint.event", "pre-commit"}}},
        {{{"local", "core.gitproxy", "x for example.com"}},
         {no_helpers, {"protocol.git.allow", "never"}}},
    };
    for (const auto& c : cases) {
        // The comparison below is on whole lists, so order counts. That matters for lists such as
        // hook.lint.event, where the empty value must come before the user's own entries or it
        // would clear them too.
        std::vector<GitConfigOverride> expected = c.first.empty() ? always : c.first;
        expected.insert(expected.end(), c.rest.begin(), c.rest.end());
        auto got = git_config_overrides(c.entries);
        ASSERT_TRUE(got) << got.error();
        std::string shown;
        for (const auto& o : *got) shown += o.key + "=" + o.value + "\n";
        // The last key of the case serves as its label, so no case may have an empty list of
        // entries.
        EXPECT_EQ(*got, expected) << c.entries.back().key << " gave:\n" << shown;
    }

    // A key that "-c key=value" cannot name is refused rather than left to the folder.
    auto refused = git_config_overrides({{"local", "filter.a=b.smudge", "x"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the folder's git configuration sets filter.a=b.smudge, which names a program the "
              "shell cannot switch off");

    // git's listing: scope, then key and value split by a line feed; a bare key has no value.
    const std::string listing =
        "global\0user.name\nA B\0local\0filter.y.required\0local\0a.b\n\nx\0"s;
    // The s suffix on the literal keeps its zero bytes; as a plain C string the listing would end
    // after "global".
    const auto entries = parse_git_config_list(listing);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].scope, "global");
    EXPECT_EQ(entries[0].value, "A B");
    EXPECT_EQ(entries[1].key, "filter.y.required");
    EXPECT_EQ(entries[1].value, std::nullopt);
    // Only the first line feed separates key and value: "a.b\n\nx" gives the key a.b and a value
    // that begins with a line feed.
    EXPECT_EQ(entries[2].value, "\nx");
}

// Three situations in turn: GIT_* variables in this process, the same kind of variables in the
// driver's environment, and a PATH without git. The decoy is a complete second repository, so a
// variable that slipped through would give a believable wrong origin rather than an error.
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
        ScopedEnv env({{"GIT_DIR", (decoy / ".git").string()},
                       {"GIT_HV_PROBE", "leaked"},
                       {"GIT_", "leaked"},
                       {"GITHV_PROBE", "kept"}});
        // If GIT_DIR were passed on, this would answer with the decoy's address although git is
        // started in the checkout.
        auto origin = git_output(checkout, {"remote", "get-url", "origin"}, 5);
        EXPECT_EQ(origin, "git@github.com:acme/widget.git");
        // The alias runs in a shell started by git, so it prints the environment that git's own
        // child programs see. Dropped variables print as empty brackets.
        auto seen = run_git(
            checkout, {"-c", "alias.probe=!echo \"[$GIT_HV_PROBE][$GIT_][$GITHV_PROBE]\"", "probe"},
            5);
        ASSERT_TRUE(seen) << seen.error();
        EXPECT_EQ(*seen, "[][][kept]");
    }

    // Through the driver: the shell's own environment names another repository.
    DriverOptions options;
    // Set before the driver is created, because the options are handed over when it starts.
    options.env["GIT_DIR"] = (decoy / ".git").string();
    options.env["GIT_WORK_TREE"] = decoy.string();
    {
        DriverClient driver{home, options};
        Json v = driver.pick_and_validate(checkout, "acme/widget");
        EXPECT_EQ(v.at("ok").at("originUrl"), "git@github.com:acme/widget.git");
        EXPECT_EQ(v.at("ok").at("ok"), true);
    }

    // git missing from PATH.
    {
        // The folder empty-bin is never created, so no program at all can be found through this
        // PATH.
        ScopedEnv path({{"PATH", (tmp.path() / "empty-bin").string()}});
        auto r = run_git(checkout, {"--version"}, 5);
        ASSERT_FALSE(r);
        // The empty text tells a missing git apart from a git that ran and failed, as the message
        // expected from the driver below shows.
        EXPECT_EQ(r.error(), "");
    }
    DriverOptions no_git;
    no_git.env["PATH"] = (tmp.path() / "empty-bin").string();
    DriverClient driver{home, no_git};
    Json v = driver.pick_and_validate(checkout, "acme/widget");
    EXPECT_EQ(v.at("ok").at("error"), "git is not installed on this computer");
}

TEST(GitRunner, ExtTransportRefusedAndErrorsAreGitsLastLines) {
    TempDir tmp;
    const fs::path repo = tmp.path() / "repo";
    fs::create_directories(repo);
    testing::git_in(repo, {"init", "-q"}, tmp.path());
    const fs::path marker = tmp.path() / "ext-ran";
    // The ext transport runs the command written in the address, and "% " stands for a space
    // inside one argument. If it were allowed, git would run sh -c "touch <marker>" and the marker
    // would appear.
    auto r = run_git(repo, {"fetch", "ext::sh -c touch% " + marker.string()}, 10);
    ASSERT_FALSE(r);
    // The error must speak of ext, which shows that the transport was refused and the fetch did
    // not fail for some other reason.
    EXPECT_NE(r.error().find("ext"), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(marker));

    auto missing = run_git(repo, {"rev-parse", "--verify", "no-such-ref"}, 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "fatal: Needed a single revision");
    auto out = run_git(repo, {"rev-parse", "--is-inside-work-tree"}, 5);
    ASSERT_TRUE(out);
    // Git ends its answer with a line feed, and the runner hands it back without one.
    EXPECT_EQ(*out, "true");
}

}  // namespace
}  // namespace halvorns
