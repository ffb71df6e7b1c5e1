// The git runner: every git call of the shell goes through here. It runs the `git` on PATH with
// hooks and the file-system monitor off and the "ext" transport forbidden, inside the given
// folder (-C), without any inherited GIT_* variable, bounded in time and with stdin closed.
// Hooks are read from a folder of the shell's own that only this user may open and that the
// shell keeps empty.
//
// A folder's own configuration (its config file, config.worktree and whatever they include) is
// written by whoever works in the folder, an agent included, so it may not name a program that
// git runs for the shell. The runner lists the configuration git would read and gives every key
// that names a program (filters, textconv, ssh, credential helpers, pager, gpg, ...) a value on
// git's command line, where it outranks the folder's files: the user's own value from the system
// or global configuration when there is one, else a harmless default. So the user's own ssh
// command, credential helpers and filters keep working.
//
// What git reads depends on where it stands: conditional includes apply by the branch checked
// out ("onbranch:"), the git folder ("gitdir:", "gitdir/i:") and the remotes
// ("hasconfig:remote.*.url:"). So the listing belongs to a context, one folder on its branch, and
// holds for the calls made there within one operation; a call that would put git somewhere else
// (a new worktree on another branch) is split so that git works there only under a listing made
// there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace halvorns {

// One "-c key=value" given to git.
struct GitConfigOverride {
    std::string key;
    std::string value;
    bool operator==(const GitConfigOverride&) const = default;
};

// One folder in one context, as the runner has listed it: the overrides for the programs its
// configuration names there, and the empty hooks folder.
struct GitContext {
    std::filesystem::path folder;
    std::filesystem::path hooks;
    std::vector<GitConfigOverride> overrides;
};

// Lists the configuration git reads in `folder` as it stands now (5 seconds) and keeps the hooks
// folder empty. An error is the listing's error text (empty when git did not start or ran out of
// time), or why the folder's configuration or the hooks folder cannot be made safe.
Result<GitContext> git_context(const std::filesystem::path& folder);

// The two halves of git_context. The first keeps the hooks folder empty and answers a context
// whose overrides name, at their harmless values, every program key that needs no listing (ssh,
// askpass, credential helpers, pager, editors, gpg, the git:// proxy, which the fetch of a
// missing object could reach). That is enough for a call that reads only names and history
// (`rev-parse`, `log` of ids and subjects, `rev-list --count`): it touches no file of the work
// tree and shows no diff, so no filter, diff or merge driver can run, and those are what only the
// listing can name. Such calls may run while the second half lists the configuration.
Result<GitContext> git_unlisted_context(const std::filesystem::path& folder);
Result<GitContext> git_listed_context(const Result<GitContext>& unlisted);

// Trimmed standard output on exit code 0. Otherwise an error text: the last two non-empty lines
// of standard error joined by a space, cut to 300 characters; empty when git did not start or ran
// out of time. A context that could not be made answers its own error.
Result<std::string> run_git(const Result<GitContext>& context, const std::vector<std::string>& args,
                            int limit_seconds);
// One call in a context of its own.
Result<std::string> run_git(const std::filesystem::path& folder,
                            const std::vector<std::string>& args, int limit_seconds);

// run_git without the error text.
std::optional<std::string> git_output(const Result<GitContext>& context,
                                      const std::vector<std::string>& args, int limit_seconds);
std::optional<std::string> git_output(const std::filesystem::path& folder,
                                      const std::vector<std::string>& args, int limit_seconds);

// One configuration entry as `git config --list --show-scope -z` prints it. The key has its
// section and variable in lower case; a key written without "=" has no value.
struct GitConfigEntry {
    std::string scope;  // "system", "global", "local", "worktree", "command"
    std::string key;
    std::optional<std::string> value;
};

std::vector<GitConfigEntry> parse_git_config_list(std::string_view listing);

// The command-line values that keep the folder's own configuration from naming a program, given
// every entry git reads for the folder. Fails when such a key cannot be written as "-c key=value"
// (a subsection holding "="), since git would then read the folder's value.
Result<std::vector<GitConfigOverride>> git_config_overrides(
    const std::vector<GitConfigEntry>& entries);

// The full argument list handed to git: safety options (hooks read from `hooks`), the overrides,
// -C folder, then `args`.
std::vector<std::string> git_command_line(const std::filesystem::path& folder,
                                          const std::filesystem::path& hooks,
                                          const std::vector<std::string>& args,
                                          const std::vector<GitConfigOverride>& overrides = {});

// The status query and the fetch, kept out of submodules: a submodule is a repository of its own
// whose configuration the runner does not read, so git working inside it would run the programs
// that configuration names. A submodule checked out at another commit still shows in the status;
// edits inside its work tree do not.
inline std::vector<std::string> git_status_query() {
    return {"status", "--porcelain", "--ignore-submodules=dirty"};
}
// The fetch also names git's own upload-pack, which the folder's remote.origin.uploadpack would
// replace (git keeps the first value it reads, so no configuration given here outranks it).
inline std::vector<std::string> git_fetch_origin() {
    return {"fetch", "--upload-pack=git-upload-pack", "--no-recurse-submodules", "origin",
            "--prune"};
}

// The error text rule applied to raw standard error bytes.
std::string git_error_text(std::string_view stderr_bytes);

}  // namespace halvorns
