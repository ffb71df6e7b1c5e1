// Answers to an agent's permission questions (`respond_permission`): the page's answer is checked
// and written back to the agent in its own wire protocol. On read-only Claude Code runs only an
// "allow" for a short list of reading tools whose paths stay inside the run's folder gets
// through; every other answer becomes a refusal that tells the agent not to retry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace halvorns {

struct RunTable;

// The page's answer: the ask's request id as the agent gave it, and the answer in the agent's
// own vocabulary.
struct PermissionDecision {
    std::string request_id;
    Json response;
};

// Decodes the `decision` argument: an object with "requestId" and "response" (other keys
// ignored), or an array of those two values in that order.
Result<PermissionDecision> decode_permission_decision(const Json& value);

// Finds the run, checks the answer and writes the reply to the agent. Errors: "bad request id",
// "no active run for this session", "stdin already closed", "failed to write to claude: {}", and
// on read-only runs the refusal reasons (after the refusal itself has reached the agent).
Status respond_permission(RunTable& table, const std::string& session_id,
                          const PermissionDecision& decision);

// Keeps only the permission updates aimed at the session or the local settings, never a switch
// to full access; removes "updatedPermissions" when nothing (or no array) is left.
void filter_permission_updates(Json& answer);

// True when `input[field]` names a path inside `run_folder` (a canonical folder): relative paths
// are taken from the run folder, links are resolved, files that do not exist yet are allowed,
// and ".." is refused, as is a network or device path outside the run folder, by its text alone
// (common/paths.h). A missing field passes unless `required`; a field that is not text fails.
bool is_path_inside_run_folder(const Json& input, std::string_view field, bool required,
                               const std::filesystem::path& run_folder);

// True for a search pattern that stays relative: not empty, not starting with a slash, a
// backslash or "~", no drive letter, and no ".." piece, also once a glob engine has expanded its
// brace groups ("{..,x}/*" is "../*") or undone its backslash escapes (".\./*").
bool is_safe_relative_pattern(std::string_view pattern);

// The read-only answer rules: true when an "allow" for `tool_name` with the recorded `input` may
// reach the agent of a read-only run working in `run_folder`.
bool read_only_allows(std::string_view tool_name, const Json& input,
                      const std::filesystem::path& run_folder);

}  // namespace halvorns
