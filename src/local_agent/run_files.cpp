/*
 * Stages the files a harness needs for one run and clears away old Codex profiles. run_file_places
 * gathers the folders from the environment and the home folder; stage_run_files takes them with
 * the request and lets a RunStaging write first the prompt file, then whatever the harness's own
 * stage function adds. The sweep stands apart: it needs just a Codex home and picks its files by
 * name and age.
 */
#include "local_agent/run_files.h"

#include "common/text.h"
#include "common/utf8_path.h"
#include "local_agent/command_line.h"
#include "local_agent/harnesses/harness.h"
#include "platform/dirs.h"
#include "platform/env.h"
#include "platform/new_file.h"

namespace halvorns {

namespace fs = std::filesystem;

std::optional<fs::path> codex_home() {
    std::optional<fs::path> home;
    // Trimming serves the blank test alone; the value itself is used as it stands. A relative
    // CODEX_HOME gives nullopt and does not fall back to the home folder.
    if (auto v = platform::env_get("CODEX_HOME"); v && !trim(*v).empty()) {
        home = path_from_utf8(*v);
    } else if (auto h = platform::home_folder()) {
        home = *h / ".codex";
    }
    if (!home || !home->is_absolute()) return std::nullopt;
    return home;
}

RunFilePlaces run_file_places() {
    RunFilePlaces places;
    places.temp = platform::temp_folder();
    places.codex_home = codex_home();
    if (auto h = platform::home_folder()) {
        const fs::path config = *h / ".openclaw" / "openclaw.json";
        std::error_code ec;
        if (fs::is_regular_file(config, ec)) places.openclaw_user_config = config;
    }
    return places;
}

bool is_codex_profile_name(std::string_view name) {
    constexpr std::string_view kPrefix = "halvorns-run-", kSuffix = ".config.toml";
    // The length test keeps prefix and suffix from sharing characters: they take 13 and 12, so the
    // shortest match is the 25 characters of "halvorns-run-.config.toml".
    return name.size() >= kPrefix.size() + kSuffix.size() && starts_with(name, kPrefix) &&
           ends_with(name, kSuffix);
}

void remove_run_files(const std::vector<fs::path>& files) {
    for (const fs::path& f : files) {
        // A fresh error code for each file lets the loop go on past one that cannot be removed.
        std::error_code ec;
        fs::remove(f, ec);
    }
}

Status write_run_file(const fs::path& path, std::string_view content) {
    std::error_code ec;
    // The old file has to go first because the new one is created exclusively. A missing file is
    // no failure here.
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return Error{ec.message(), ec};
    return platform::write_new_private_file(path, content);
}

Result<RunFilePaths> stage_run_files(const RunRequest& r, const RunFilePlaces& places) {
    RunFilePaths paths;
    RunStaging staging(r, places, paths);
    if (harness_protocol(r.harness) == RunProtocol::prompt_file) {
        HV_TRY(staging.write(
            paths.prompt_file, places.temp / ("halvorns-prompt-" + r.session_id + ".txt"),
            prompt_text(r.harness, r.prompt, r.system_append), "failed to stage the prompt"));
    }
    if (const auto stage_files = harness_spec(r.harness).stage_files)
        HV_TRY(stage_files(run_terms(r, places), staging));
    return paths;
}

void sweep_stale_codex_profiles(const fs::path& codex_home) {
    sweep_stale_codex_profiles(codex_home, fs::file_time_type::clock::now());
}

void sweep_stale_codex_profiles(const fs::path& codex_home, fs::file_time_type now) {
    std::error_code ec;
    fs::directory_iterator it(codex_home, ec);
    if (ec) return;
    for (const fs::directory_entry& entry : it) {
        if (!is_codex_profile_name(entry.path().filename().string())) continue;
        std::error_code e;
        // The status is read without following links, so a link is not taken for the folder it
        // points to.
        if (entry.symlink_status(e).type() == fs::file_type::directory || e) continue;
        const auto written = fs::last_write_time(entry.path(), e);
        if (e) continue;
        // A profile exactly 8 hours old stays, and so does one dated in the future, whose age is
        // negative.
        if (now - written > std::chrono::hours(8)) fs::remove(entry.path(), e);
    }
}

}  // namespace halvorns
