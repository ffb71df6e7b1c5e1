/*
 * Runs real git as a child process and builds small repositories with it. A test calls make_origin
 * first, which leaves a bare repository under root, then clone_as_hosted, which clones it and
 * gives origin a hosted-looking address, and commit for work of its own. Each git call goes
 * through git_in, which records a test failure when git fails but still returns, so the steps
 * after it go on.
 */
#include "git_repos.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/bounded_run.h"
#include "support/driver_client.h"

namespace halvorns::testing {

std::string git_in(const fs::path& folder, const std::vector<std::string>& args,
                   const fs::path& home) {
    platform::BoundedRequest request;
    request.program = "git";
    request.arguments = args;
    request.working_folder = folder.string();
    request.limit_seconds = 60;
    // HOME decides where "config --global" writes, which keeps it in the test's home. An inherited
    // GIT_DIR or GIT_WORK_TREE would aim the command at a repository other than the working
    // folder's.
    request.environment.set("HOME", home.string())
        .set("GIT_CONFIG_NOSYSTEM", "1")
        .set("GIT_AUTHOR_NAME", "Test")
        .set("GIT_AUTHOR_EMAIL", "test@example.com")
        .set("GIT_COMMITTER_NAME", "Test")
        .set("GIT_COMMITTER_EMAIL", "test@example.com")
        .remove("GIT_DIR")
        .remove("GIT_WORK_TREE");
    auto out = platform::run_bounded(request);
    if (!out) {
        ADD_FAILURE() << "git did not run: " << args.front();
        return {};
    }
    if (out->exit_code != 0) {
        std::string line;
        for (const auto& a : args) line += " " + a;
        ADD_FAILURE() << "git" << line << " in " << folder << " failed: " << out->err;
    }
    return std::string(trim(out->out));
}

fs::path GitWorld::make_origin(const std::string& owner_name, int commits) const {
    const fs::path bare = root / (owner_name + ".git");
    fs::create_directories(bare);
    git(bare, {"init", "-q", "--bare", "-b", "main"});
    // The slash goes so that the seed is a single folder beside the origins: "acme/widget" gives
    // "seed-acme-widget".
    std::string seed_name = "seed-" + owner_name;
    for (char& c : seed_name) {
        if (c == '/') c = '-';
    }
    const fs::path seed = root / seed_name;
    fs::create_directories(seed);
    git(seed, {"init", "-q", "-b", "main"});
    // At least one commit is needed, since the push below names main, which doesn't exist before
    // the first.
    for (int i = 0; i < commits; ++i) commit(seed, "commit " + std::to_string(i + 1));
    git(seed, {"push", "-q", bare.string(), "main"});
    fs::remove_all(seed);
    return bare;
}

void GitWorld::clone_as_hosted(const std::string& owner_name, const fs::path& dest,
                               const std::string& url_form) const {
    fs::create_directories(dest.parent_path());
    // Cloned by plain path, so no ssh is needed until something fetches from the new address.
    git(dest.parent_path(),
        {"clone", "-q", (root / (owner_name + ".git")).string(), dest.filename().string()});
    git(dest, {"remote", "set-url", "origin",
               url_form.empty() ? "git@github.com:" + owner_name + ".git" : url_form});
    // The user's own configuration, as a person's key setup would be: the shell honours it,
    // unlike a repository's own.
    git(dest, {"config", "--global", "core.sshCommand",
               fixture("git/fake-ssh").string() + " " + root.string()});
    git(dest, {"config", "--global", "ssh.variant", "simple"});
}

std::string GitWorld::commit(const fs::path& checkout, const std::string& subject) const {
    // Shared by all checkouts in the process, so a file name never repeats and each commit has
    // something to add.
    static int counter = 0;
    const std::string name = "file-" + std::to_string(++counter) + ".txt";
    {
        std::FILE* f = std::fopen((checkout / name).c_str(), "w");
        std::fputs(subject.c_str(), f);
        std::fclose(f);
    }
    git(checkout, {"add", name});
    git(checkout, {"commit", "-q", "-m", subject});
    return git(checkout, {"rev-parse", "HEAD"});
}

}  // namespace halvorns::testing
