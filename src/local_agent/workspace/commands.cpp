// Workspace commands: folders, repositories, worktrees, reports and app folders.
#include "local_agent/commands.h"
#include "local_agent/context.h"
#include "local_agent/workspace/app_dirs.h"
#include "local_agent/workspace/folders.h"
#include "local_agent/workspace/report.h"
#include "local_agent/workspace/worktrees.h"

namespace halvorns {

// Builds the table that maps a command name to a decoder. The decoder reads the arguments first
// and returns a body that does the work once it is handed a LocalAgentContext, so a missing or
// malformed argument fails the command before any folder is touched. Bodies hold their arguments
// by value, because the decoder's locals are gone by the time a body runs.
std::vector<LocalAgentCommand> workspace_commands() {
    return {
        {"pick_repo_dir",
         [](Args&) -> Result<LocalAgentBody> {
             return LocalAgentBody(
                 [](LocalAgentContext& c) -> Result<Json> { return pick_repo_dir(c); });
         }},
        {"validate_repo",
         [](Args& a) -> Result<LocalAgentBody> {
             auto path = HV_TRY(a.text("path"));
             auto expected = HV_TRY(a.text("expectedRepo"));
             return LocalAgentBody([path, expected](LocalAgentContext& c) -> Result<Json> {
                 // Built inside the body since it needs the context. It is a named local because
                 // validate_repo takes the Workspace by non-const reference; the registry it
                 // refers to outlives it.
                 Workspace ws = workspace_of(c);
                 return validate_repo(ws, path, expected);
             });
         }},
        {"prepare_run_branch",
         [](Args& a) -> Result<LocalAgentBody> {
             auto path = HV_TRY(a.text("path"));
             auto branch = HV_TRY(a.text("branch"));
             auto default_branch = HV_TRY(a.text("defaultBranch"));
             return LocalAgentBody(
                 [path, branch, default_branch](LocalAgentContext& c) -> Result<Json> {
                     Workspace ws = workspace_of(c);
                     return prepare_run_branch(ws, path, branch, default_branch);
                 });
         }},
        {"remove_worktree",
         [](Args& a) -> Result<LocalAgentBody> {
             auto repo = HV_TRY(a.text("repoPath"));
             auto worktree = HV_TRY(a.text("worktreePath"));
             return LocalAgentBody([repo, worktree](LocalAgentContext& c) -> Result<Json> {
                 Workspace ws = workspace_of(c);
                 return remove_worktree(ws, repo, worktree);
             });
         }},
        {"git_run_report",
         [](Args& a) -> Result<LocalAgentBody> {
             auto path = HV_TRY(a.text("path"));
             auto branch = HV_TRY(a.text("branch"));
             // The one optional argument here: null is accepted and passed on, where the a.text
             // calls need a string.
             auto since = HV_TRY(a.text_or_null("sinceSha"));
             return LocalAgentBody([path, branch, since](LocalAgentContext& c) -> Result<Json> {
                 // Needs neither the app data folder nor the host name, so it gets the registry
                 // alone instead of a Workspace.
                 return git_run_report(c.local.folders, path, branch, since);
             });
         }},
        {"prepare_app_dir",
         [](Args& a) -> Result<LocalAgentBody> {
             auto label = HV_TRY(a.text("label"));
             // decode_app_files runs during decoding, so one bad entry refuses the whole command
             // before prepare_app_dir writes anything.
             auto files = HV_TRY(a.record<std::vector<AppFileInput>>("files", decode_app_files));
             return LocalAgentBody(
                 [label, files = std::move(files)](LocalAgentContext& c) -> Result<Json> {
                     Workspace ws = workspace_of(c);
                     return prepare_app_dir(ws, label, files);
                 });
         }},
        {"read_app_dir",
         [](Args& a) -> Result<LocalAgentBody> {
             auto path = HV_TRY(a.text("path"));
             return LocalAgentBody([path](LocalAgentContext& c) -> Result<Json> {
                 return read_app_dir(c.local.folders, path);
             });
         }},
    };
}

}  // namespace halvorns
