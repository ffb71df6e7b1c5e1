// What the person at this computer is asked before a run from this computer starts: the
// full-access confirmation, the start confirmation and the folder grants that spare it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "local_agent/run_policy/grants.h"
#include "local_agent/run_policy/permission_mode.h"
#include "shell/host.h"

namespace halvorns {

// The facts of a run that the confirmations show or key on.
struct ConfirmFacts {
    std::string harness_id;    // "claude", "codex", ...
    std::string display_name;  // "Claude Code", "Codex", ...
    bool exec = true;
    bool chrome = false;
    PermissionMode mode = PermissionMode::manual;
    std::filesystem::path folder;                      // the canonical run folder
    std::optional<std::filesystem::path> worktree_of;  // its repository, for a prepared worktree
    std::string prompt;
    std::string system_append;
};

// The prompt on one line, without control or invisible formatting characters, shortened to
// its beginning and end when longer than 280 characters.
std::string prompt_preview(std::string_view prompt);

// "No standing instructions." or "With 1.5 KB of standing instructions from Halvorns
// (fingerprint 0123abcd)."
std::string standing_instructions_line(std::string_view system_append);

// What this harness may do on its own in this kind of run, in one or two sentences.
std::string description_sentence(std::string_view harness_id, PermissionMode mode, bool exec);

// The key under which an "Allow in this folder until I quit" answer for this run is kept.
FolderGrant grant_key(const ConfirmFacts& facts);

MessageBox full_access_box();
MessageBox start_box(const ConfirmFacts& facts);

// Asks before a run from this computer starts, as its mode and kind require; an answer that is
// not the accept button refuses the start. Never holds the grant lock while a box is open.
Status confirm_local_run(Host& host, FolderGrants& grants, const ConfirmFacts& facts);

}  // namespace halvorns
