// One harness as the shell knows it: its names, how it is driven, the credentials kept from it,
// the probe that shows it can run headlessly, its model listing, its command line and
// environment, its run files and its ACP set-up. Each file of this folder defines one harness;
// the catalog lists them in catalog order (harness_spec). The rules the harnesses share (the
// service variables, joined options, the prompt file, the ACP session's MCP server) stay with
// the code that applies them to every harness.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "local_agent/acp_session.h"
#include "local_agent/catalog.h"
#include "local_agent/command_line.h"
#include "local_agent/models.h"
#include "local_agent/run_files.h"
#include "platform/process.h"

namespace halvorns {

// The help probe that shows an install can be driven headlessly: the program run with
// `arguments` and "--help" exits with 0 and its help names `needle`. A check instead (no needle):
// the program run with `arguments` alone exits with 0 within `check_seconds`.
struct UsableProbe {
    std::span<const std::string_view> arguments;
    std::string_view needle;
    int check_seconds = 0;
};

// The values of an accepted run that every harness's command line and run files read.
struct RunTerms {
    const RunRequest& request;
    const RunFilePlaces& places;
    std::optional<ServiceCredentials> credentials = std::nullopt;
    std::optional<McpEndpoint> mcp = std::nullopt;
    bool bypass = false;          // the mode gives full access
    bool ollama = false;          // the model is an ollama model id
    bool other_model = false;     // a model that is not
    std::string local_name = {};  // the ollama model's local name ("n"); empty otherwise
    bool append = false;          // the system append is not blank
    std::string effort = {};      // the effort's text; empty without one
};
RunTerms run_terms(const RunRequest& request, const RunFilePlaces& places);

// Writes the run files of one run and records them; a failure removes every file written so far.
class RunStaging {
  public:
    RunStaging(const RunRequest& request, const RunFilePlaces& places, RunFilePaths& paths);

    // A run file of the harness's own in the temporary folder: "halvorns-" + sid + "-" + name.
    std::filesystem::path own(std::string_view name) const;
    // Writes `content` to `path` and records it in `slot` and in the run's list. Failure: the
    // system's error seen from `context` ("<context>: <system's text>").
    Status write(std::filesystem::path& slot, std::filesystem::path path,
                 const std::string& content, std::string_view context);
    // The same with "failed to stage the run's settings".
    Status write_settings(std::filesystem::path& slot, std::filesystem::path path,
                          const std::string& content);
    // Ends staging with "failed to stage the run's settings: " + `detail`.
    Status fail_settings(std::string_view detail);

    RunFilePaths& paths() { return paths_; }

  private:
    const RunRequest& request_;
    const RunFilePlaces& places_;
    RunFilePaths& paths_;
};

struct HarnessSpec {
    std::string_view id;            // the wire id and the executable's base name
    std::string_view display_name;  // what dialogs show
    RunProtocol protocol;
    // Provider-credential variables removed from every run's environment.
    std::span<const std::string_view> scrubbed_env;
    // Variables that send the harness elsewhere, removed as well from a run on a local model.
    std::span<const std::string_view> local_model_scrubbed_env = {};
    // Absent: always usable (Claude Code, whose version decides instead).
    std::optional<UsableProbe> usable = std::nullopt;
    // The harness's own model listing: its arguments (none: no listing) and its reader.
    std::span<const std::string_view> listing_arguments = {};
    DiscoveredModels (*read_listing)(std::string_view output) = nullptr;
    // Models and the default read from outside the harness's program, afresh every time.
    void (*add_outside_models)(DiscoveredModels& found) = nullptr;
    // Takes the system append through an option of its own; the others get it before the prompt.
    bool append_option = false;
    // Keeps HALVORNS_API_URL and HALVORNS_TOKEN in its environment with the MCP endpoint.
    bool keeps_service_vars = false;
    // Checks and settings that need the program found on disk, before the run's files are staged.
    Status (*before_launch)(RunRequest& request) = nullptr;
    // Writes the harness's own run files.
    Status (*stage_files)(const RunTerms& terms, RunStaging& staging) = nullptr;
    // Adds the harness's arguments and variables to the process (program, working folder,
    // scrubbed variables and service variables already set).
    void (*command)(const RunTerms& terms, const RunFilePaths& files,
                    platform::SpawnRequest& process) = nullptr;
    // The ACP configuration steps after "session/new".
    void (*acp_steps)(const RunTerms& terms, AcpSession& session) = nullptr;
};

// The harness's entry, from the catalog's list.
const HarnessSpec& harness_spec(Harness harness);

// Helpers the harness files share.

// Appends arguments.
void add(std::vector<std::string>& arguments, std::initializer_list<std::string> items);

// "--name=value" as one argument. Qwen Code (yargs), Codex and Grok (clap) and Copilot CLI read
// a separate argument that begins with "-" as an option of its own, not as the value before it;
// joined to its option, a text the page chose can only be that option's value. Claude Code, Pi
// and Oh My Pi take the next argument as the value whatever it begins with, and Pi takes no
// joined form at all, so they keep the separate form.
std::string joined(std::string_view option, std::string_view value);

// kOllamaLocalUrl followed by "/v1": the local server's OpenAI-compatible endpoints.
std::string local_v1();

// {"Authorization": "Bearer " + token} for the MCP server's headers.
Json bearer(const McpEndpoint& mcp);

}  // namespace halvorns
