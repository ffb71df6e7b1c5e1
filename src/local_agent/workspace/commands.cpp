// Workspace commands: folders, repositories, worktrees, reports and app folders.
#include "shell/commands.h"
#include "local_agent/workspace/folders.h"
#include "shell/app.h"

namespace halvorns {
namespace {
Result<Body> unavailable(std::string_view name) {
    return Body([name](CallContext&) -> Result<Json> { return not_available(name); });
}
Result<Json> decode_app_files(const Json& v) {
    if (!v.is_array()) return error(invalid_type(v, "a sequence"));
    return v;
}
}  // namespace

std::vector<CommandSpec> workspace_commands() {
    return {
        {"pick_repo_dir",
         [](Args&) -> Result<Body> {
             return Body([](CallContext& c) -> Result<Json> { return pick_repo_dir(c.app); });
         }},
        {"validate_repo",
         [](Args& a) -> Result<Body> {
             HV_TRY(path, a.text("path"));
             HV_TRY(expected, a.text("expectedRepo"));
             return Body([path, expected](CallContext& c) -> Result<Json> {
                 Workspace ws = workspace_of(c.app);
                 return validate_repo(ws, path, expected);
             });
         }},
        {"prepare_run_branch",
         [](Args& a) -> Result<Body> {
             HV_TRY(path, a.text("path"));
             HV_TRY(branch, a.text("branch"));
             HV_TRY(default_branch, a.text("defaultBranch"));
             return unavailable("prepare_run_branch");
         }},
        {"remove_worktree",
         [](Args& a) -> Result<Body> {
             HV_TRY(repo, a.text("repoPath"));
             HV_TRY(worktree, a.text("worktreePath"));
             return unavailable("remove_worktree");
         }},
        {"git_run_report",
         [](Args& a) -> Result<Body> {
             HV_TRY(path, a.text("path"));
             HV_TRY(branch, a.text("branch"));
             HV_TRY(since, a.text_or_null("sinceSha"));
             return unavailable("git_run_report");
         }},
        {"prepare_app_dir",
         [](Args& a) -> Result<Body> {
             HV_TRY(label, a.text("label"));
             HV_TRY(files, a.record<Json>("files", decode_app_files));
             return unavailable("prepare_app_dir");
         }},
        {"read_app_dir",
         [](Args& a) -> Result<Body> {
             HV_TRY(path, a.text("path"));
             return unavailable("read_app_dir");
         }},
    };
}

}  // namespace halvorns
