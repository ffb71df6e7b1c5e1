// What a harness process is given: the prompt text, the service credentials and MCP endpoint,
// the argument list and the environment of each harness, and the step that turns an accepted
// run into a prepared one (run files staged, process built).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "local_agent/run_files.h"
#include "local_agent/run_policy/permission_mode.h"
#include "local_agent/runs.h"

namespace halvorns {

// The options of Pi that differ between its releases (0.73 takes neither "--session-id" nor
// "--exclude-tools" and stops at either with "Unknown option"), read from its help text
// (local_agent/harnesses/pi.h).
struct PiOptions {
    bool session_id = true;     // "--session-id": the run's session id names Pi's session
    bool exclude_tools = true;  // "--exclude-tools": a read-only run removes the writing tools
    bool tools = true;          // "--tools": else a read-only run names the reading tools
};

// An accepted run, as run start hands it over after every check has passed.
struct RunRequest {
    std::string session_id;
    Harness harness{};
    std::string run_folder;  // canonical
    std::string executable;  // the harness program found on disk
    std::string prompt;
    std::string system_append;
    PermissionMode permission_mode = PermissionMode::manual;
    bool exec = true;  // false: read-only run
    std::optional<std::string> model;
    std::optional<Effort> effort;
    std::string settings;  // the settings JSON after the policy's rewrite
    std::optional<std::string> api_url;
    std::optional<std::string> api_token;
    bool halvorns_mcp = false;
    bool chrome = false;
    std::optional<std::string> claude_config_dir;  // the Claude Code account's folder
    PiOptions pi;                                  // what this Pi takes (Pi runs only)
    // This Codex reads a run's own profile from its settings folder (0.134 on, the folder known
    // and there): the run's settings go there, not on its command line.
    bool codex_profiles = false;
};

// The service address and token, both trimmed and valid; absent otherwise (never an error).
struct ServiceCredentials {
    std::string url;
    std::string token;
};
std::optional<ServiceCredentials> service_credentials(const std::optional<std::string>& api_url,
                                                      const std::optional<std::string>& api_token);

// The service's MCP endpoint handed to the run: present when asked for, the credentials are
// valid and the URL holds no double quote or backslash.
using McpEndpoint = ServiceCredentials;
std::optional<McpEndpoint> mcp_endpoint(const RunRequest& request);

// The text the harness receives as its prompt (the system append prefixed for the harnesses
// that take it no other way).
std::string prompt_text(Harness harness, std::string_view prompt, std::string_view system_append);

// Checks and settings of the harness that need its program found on disk (which options this
// Pi takes, whether this Codex reads a run's own profile). Errors are run start's messages.
Status prepare_for_harness(RunRequest& request);

// The process of the run: program, working folder, arguments and the changes to the shell's own
// environment. Cannot fail.
platform::SpawnRequest build_command(const RunRequest& request, const RunFilePlaces& places,
                                     const RunFilePaths& files);

// The ACP session of an ACP run (its configuration steps and MCP servers); nullptr otherwise.
std::shared_ptr<AcpSession> acp_session_for(const RunRequest& request);

// Stages the run's files and builds its process: the run start's last steps before launch.
// Errors are the staging messages; nothing is left behind by a failure.
Result<PreparedRun> prepare_run(const RunRequest& request, ChannelPtr channel);

}  // namespace halvorns
