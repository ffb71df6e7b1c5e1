// Real git repositories for the workspace tests: bare origins under a root folder, reached from
// checkouts whose origin looks like a hosted address through the fake ssh fixture.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvorns::testing {

namespace fs = std::filesystem;

// Runs git in `folder` with a clean configuration (HOME = `home`, no system config, fixed author)
// and answers its trimmed standard output; a failing git fails the current test.
std::string git_in(const fs::path& folder, const std::vector<std::string>& args,
                   const fs::path& home);

// Repositories for one test: `root` holds the bare origins ("acme/widget.git" ...), `home` is
// the home folder handed to git and to the driver.
struct GitWorld {
    fs::path root;
    fs::path home;

    // A bare origin at root/<owner>/<name>.git with `commits` commits on main.
    fs::path make_origin(const std::string& owner_name, int commits = 1) const;
    // Clones the origin into `dest`, then points origin at git@github.com:<owner_name>.git,
    // reached through the fake ssh named in the global configuration of `home`.
    void clone_as_hosted(const std::string& owner_name, const fs::path& dest,
                         const std::string& url_form = "") const;
    // Adds a commit to the checkout (a new file), answers its id.
    std::string commit(const fs::path& checkout, const std::string& subject) const;
    std::string git(const fs::path& folder, const std::vector<std::string>& args) const {
        return git_in(folder, args, home);
    }
};

}  // namespace halvorns::testing
