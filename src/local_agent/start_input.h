// The run description that `start_claude_run` receives, and its decoder.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "local_agent/catalog.h"
#include "local_agent/run_policy/permission_mode.h"

namespace halvorns {

// Keys on the wire are the camelCase forms of these names; unknown keys are ignored.
struct StartRunInput {
    std::string session_id;             // sessionId, required
    Harness harness = Harness::claude;  // harness, absent or null: Claude Code
    std::string repo_path;              // repoPath, required
    std::string prompt;                 // required
    std::string system_append;          // systemAppend, required (may be empty)
    PermissionMode permission_mode = PermissionMode::manual;  // permissionMode, required
    std::string settings_json;                                // settingsJson, required
    std::optional<std::string> model;
    std::optional<Effort> effort;
    std::optional<std::string> api_url;       // apiUrl
    std::optional<std::string> api_token;     // apiToken
    bool halvorns_mcp = false;                // halvornsMcp
    bool exec = true;                         // false: a read-only run
    std::optional<std::string> remote_order;  // remoteOrder
    bool chrome = false;
    std::optional<std::string> claude_account;  // claudeAccount
};

// Decodes the `input` argument. Messages read like the JSON layer's: "missing field
// `sessionId`", "invalid type: integer `5`, expected a string", "unknown variant `x`, expected
// one of `a`, `b`".
Result<StartRunInput> decode_start_input(const Json& value);

}  // namespace halvorns
