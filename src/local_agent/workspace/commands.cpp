// Workspace commands: folders, repositories, worktrees, reports and app folders.
#include "shell/commands.h"
#include "local_agent/workspace/app_dirs.h"
#include "local_agent/workspace/folders.h"
#include "local_agent/workspace/report.h"
#include "local_agent/workspace/worktrees.h"
#include "shell/app.h"

namespace halvorns {

// Each entry pairs a command name with a function that takes the arguments out of Args and returns
// a Body; the work itself waits until that Body is called with a CallContext. Bodies capture the
// decoded values by copy, because they run after the outer function and its locals are gone.
std::vector<CommandSpec> workspace_commands() {
    return {
        {"pick_repo_dir",
         [](Args&) -> Result<Body> {
             // A cancelled picker arrives here as a JSON null, which is a normal result and not an
             // error.
             return Body([](CallContext& c) -> Result<Json> { return pick_repo_dir(c.app); });
         }},
        {"validate_repo",
         [](Args& a) -> Result<Body> {
             HV_TRY(path, a.text("path"));
             HV_TRY(expected, a.text("expectedRepo"));
             return Body([path, expected](CallContext& c) -> Result<Json> {
                 // The Workspace is a local, but it refers to the app's own registry, so what
                 // validate_repo records there outlives the call.
                 Workspace ws = workspace_of(c.app);
                 return validate_repo(ws, path, expected);
             });
         }},
        {"prepare_run_branch",
         [](Args& a) -> Result<Body> {
             HV_TRY(path, a.text("path"));
             HV_TRY(branch, a.text("branch"));
             HV_TRY(default_branch, a.text("defaultBranch"));
             return Body([path, branch, default_branch](CallContext& c) -> Result<Json> {
                 Workspace ws = workspace_of(c.app);
                 return prepare_run_branch(ws, path, branch, default_branch);
             });
         }},
        {"remove_worktree",
         [](Args& a) -> Result<Body> {
             HV_TRY(repo, a.text("repoPath"));
             HV_TRY(worktree, a.text("worktreePath"));
             return Body([repo, worktree](CallContext& c) -> Result<Json> {
                 Workspace ws = workspace_of(c.app);
                 return remove_worktree(ws, repo, worktree);
             });
         }},
        {"git_run_report",
         [](Args& a) -> Result<Body> {
             HV_TRY(path, a.text("path"));
             HV_TRY(branch, a.text("branch"));
             // The one argument in this table that may be null.
             HV_TRY(since, a.text_or_null("sinceSha"));
             return Body([path, branch, since](CallContext& c) -> Result<Json> {
                 // Needs the registry alone, so no Workspace is built; read_app_dir below does the
                 // same.
                 return git_run_report(c.app.local.folders, path, branch, since);
             });
         }},
        {"prepare_app_dir",
         [](Args& a) -> Result<Body> {
             HV_TRY(label, a.text("label"));
             // Decoding checks the shape only; label, path and size rules are applied by
             // prepare_app_dir when the Body runs.
             HV_TRY(files, a.record<std::vector<AppFileInput>>("files", decode_app_files));
             return Body([label, files = std::move(files)](CallContext& c) -> Result<Json> {
                 Workspace ws = workspace_of(c.app);
                 return prepare_app_dir(ws, label, files);
             });
         }},
        {"read_app_dir",
         [](Args& a) -> Result<Body> {
             HV_TRY(path, a.text("path"));
             return Body([path](CallContext& c) -> Result<Json> {
                 return read_app_dir(c.app.local.folders, path);
             });
         }},
    };
}

}  // namespace halvorns
