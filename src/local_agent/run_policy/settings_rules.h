// The settings a run receives: their shape, the tool rules they may pre-allow and the rewrite
// that the run gets in their place.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace halvorns {

// Tools every run may pre-allow.
inline constexpr std::string_view kPreAllowAlways[] = {"TodoWrite", "WebSearch"};

// Tools an exec run may pre-allow besides the push rules.
inline constexpr std::string_view kPreAllowExec[] = {
    "Glob",
    "Grep",
    "LS",
    "Read",
    "Bash(git status:*)",
    "Bash(git diff:*)",
    "Bash(git log:*)",
    "Bash(git show:*)",
    "Bash(git add:*)",
    "Bash(git commit:*)",
    "Bash(git rev-parse:*)",
    "Bash(git rev-list:*)",
    "Bash(git branch)",
    "Bash(git branch --show-current)",
};

// Tools a read-only run is denied, in the order they are written.
inline constexpr std::string_view kReadOnlyDenyTools[] = {"Bash", "Edit", "NotebookEdit",
                                                          "WebFetch", "Write"};

// The parsed settings must be exactly {"permissions":{"allow":[strings]}}.
Status check_settings_shape(const Json& settings);

// "Bash(git push origin BRANCH)" or "Bash(git push -u origin BRANCH)" with a plain branch name.
bool is_push_rule(std::string_view rule);

// Every pre-allowed rule must be one this kind of run may pre-allow; the first one that is not
// ends the start. Expects settings that passed check_settings_shape.
Status check_pre_allow(const Json& settings, bool exec);

// The compact settings text the run receives: hooks off in a folder this program prepared, the
// write tools denied on a read-only run. Expects settings that passed check_settings_shape.
std::string rewrite_settings(Json settings, bool prepared_app_dir, bool exec);

}  // namespace halvorns
