#include "local_agent/workspace/report.h"

#include <future>

#include "common/text.h"
#include "local_agent/workspace/git.h"
#include "local_agent/workspace/worktrees.h"

namespace halvorns {
namespace {

// The text becomes part of a git argument, so short ids, branch names and anything starting with a
// dash must not pass.
bool is_full_sha(std::string_view text) {
    if (text.size() != 40) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Splits each line at its first 0x1f byte, so another one inside a subject stays in the subject.
// Lines without that byte are skipped.
Json commit_lines(const std::optional<std::string>& log) {
    Json commits = Json::array();
    if (!log) return commits;
    std::string_view rest = *log;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        const auto sep = line.find('\x1f');
        if (sep != std::string_view::npos) {
            Json c = Json::object();
            c["sha"] = std::string(line.substr(0, sep));
            c["subject"] = std::string(cut_chars(line.substr(sep + 1), 120));
            commits.push_back(std::move(c));
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return commits;
}

}  // namespace

Result<Json> git_run_report(FolderRegistry& registry, const std::string& path,
                            const std::string& branch,
                            const std::optional<std::string>& since_sha) {
    const fs::path folder = HV_TRY(require_validated_folder(registry, path));
    if (since_sha && !is_full_sha(*since_sha)) return error("since_sha must be a full sha");

    // The four queries stand in the same folder on the same branch: one listing serves them all.
    // The first two read only names and history, so they run while the configuration is listed
    // for the status, which reads the work tree's files and so may meet their filters.
    const auto unlisted = git_unlisted_context(folder);
    auto listing =
        std::async(std::launch::async, [&unlisted] { return git_listed_context(unlisted); });
    auto head = git_output(unlisted, {"rev-parse", "HEAD"}, 5);
    std::vector<std::string> log_args = {"log", "--format=%H%x1f%s", "-n", "20"};
    if (since_sha) log_args.push_back(*since_sha + "..HEAD");
    auto log = git_output(unlisted, log_args, 10);
    const auto git = listing.get();
    auto status = git_output(git, git_status_query(), 10);
    // A branch name outside the run-branch rules cannot name a pushed run branch; it counts as
    // not pushed, like any failed count.
    std::optional<std::string> ahead;
    if (is_usable_branch_name(branch)) {
        ahead = git_output(git, {"rev-list", "--count", "origin/" + branch + "..HEAD"}, 10);
    }

    Json report = Json::object();
    report["headSha"] = head ? Json(*head) : Json(nullptr);
    report["commits"] = commit_lines(log);
    report["dirty"] = !status || !status->empty();
    report["aheadOfOrigin"] = !ahead || *ahead != "0";
    return report;
}

}  // namespace halvorns
