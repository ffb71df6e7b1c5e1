// Run files: the files some harnesses need beside their command line (a prompt file, settings
// that reach the local Ollama server or the service's MCP tools, an extension script, a Codex
// profile). Each carries the run's session id in its name, is written just before launch and
// removed when the run ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace halvorns {

struct RunRequest;
struct ServiceCredentials;

// Where run files go.
struct RunFilePlaces {
    std::filesystem::path temp;                       // the system temporary folder
    std::optional<std::filesystem::path> codex_home;  // absent: no Codex profile can be staged
    std::optional<std::filesystem::path> openclaw_user_config;  // present when it is a file
};

// The places of this user: the system temporary folder, the Codex home (CODEX_HOME, else
// ".codex" under HOME; only an absolute path) and "~/.openclaw/openclaw.json" when it exists.
RunFilePlaces run_file_places();
std::optional<std::filesystem::path> codex_home();

// The paths of the files staged for one run (empty paths for files not staged).
struct RunFilePaths {
    std::filesystem::path prompt_file;
    std::filesystem::path claude_mcp;
    std::filesystem::path codex_profile;
    std::filesystem::path pi_extension;
    std::filesystem::path pi_system;  // Pi and Oh My Pi: the system append
    std::filesystem::path droid_settings;
    std::filesystem::path droid_system;
    std::filesystem::path openclaw_config;
    std::filesystem::path cline_mcp;
    std::filesystem::path dsh_patch;
    std::optional<std::filesystem::path> openclaw_include_root;  // folder of the user config
    std::vector<std::filesystem::path> all;                      // every file written, in order
};

// Writes the run's files: the prompt file, then the harness's own files (local_agent/harnesses).
// Failures: "failed to stage the prompt: {}", "failed to stage the run's settings: {}",
// "failed to stage the MCP config: {}"; every file already written is removed first.
Result<RunFilePaths> stage_run_files(const RunRequest& request, const RunFilePlaces& places);

// Removes every file in `files`; errors are ignored.
void remove_run_files(const std::vector<std::filesystem::path>& files);

// Writes one run file: removes an existing file of that name, creates it exclusively, writes
// the whole content. Nothing is written in place.
Status write_run_file(const std::filesystem::path& path, std::string_view content);

// Removes Codex profiles ("halvorns-run-*.config.toml") older than 8 hours from `codex_home`.
void sweep_stale_codex_profiles(const std::filesystem::path& codex_home);
void sweep_stale_codex_profiles(const std::filesystem::path& codex_home,
                                std::filesystem::file_time_type now);

// True for "halvorns-run-" ... ".config.toml".
bool is_codex_profile_name(std::string_view name);

}  // namespace halvorns
