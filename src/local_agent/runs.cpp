#include "local_agent/runs.h"

#include <thread>

#include "common/text.h"
#include "local_agent/run_files.h"
#include "platform/dirs.h"
#include "platform/errors.h"
#include "shell/app.h"
#include "shell/log.h"

namespace halvorns {

namespace fs = std::filesystem;

// ---- run table ---------------------------------------------------------------------------------

RunHandle RunRegistry::find(std::string_view session_id) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(session_id);
    return it == runs_.end() ? nullptr : it->second;
}

bool RunRegistry::contains(std::string_view session_id) const {
    std::lock_guard lock(mutex_);
    return runs_.find(session_id) != runs_.end();
}

bool RunRegistry::insert(const RunHandle& run) {
    std::lock_guard lock(mutex_);
    return runs_.emplace(run->session_id, run).second;
}

void RunRegistry::remove(std::string_view session_id, const RunEntry* run) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(session_id);
    if (it != runs_.end() && it->second.get() == run) runs_.erase(it);
}

std::vector<RunHandle> RunRegistry::take_all() {
    std::map<std::string, RunHandle, std::less<>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(runs_);
    }
    std::vector<RunHandle> out;
    for (auto& [sid, run] : taken) out.push_back(std::move(run));
    return out;
}

std::size_t RunRegistry::size() const {
    std::lock_guard lock(mutex_);
    return runs_.size();
}

RunTable::~RunTable() {
    stop_all_runs(*this);
}

// ---- the line writer ---------------------------------------------------------------------------

void close_run_input(RunEntry& run) {
    std::lock_guard lock(run.stdin_lock);
    run.stdin_pipe.close();
}

Status write_line_to(RunEntry& run, const Json& value, std::string_view what) {
    std::string line = dump_json(value);
    line.push_back('\n');
    std::lock_guard lock(run.stdin_lock);
    if (!run.stdin_pipe.valid()) return error("stdin already closed");
    if (!run.stdin_pipe.write_all(line)) {
        return error("failed to write to " + std::string(what) + ": " +
                     platform::last_error_text());
    }
    return ok_status();
}

Status write_run_line(RunTable& table, std::string_view session_id, const Json& value) {
    RunHandle run = table->find(session_id);
    if (!run) return error("no active run for this session");
    return write_line_to(*run, value);
}

// ---- launch ------------------------------------------------------------------------------------

Status launch_run(App& app, PreparedRun run) {
    return launch_run(app.local.runs, std::move(run));
}

Status launch_run(RunTable&, PreparedRun run) {
    remove_run_files(run.run_files);
    return error("launching runs is not available yet");
}

// ---- commands ----------------------------------------------------------------------------------

Status send_user_message(App&, const std::string&, const std::string&,
                         const std::optional<std::string>&) {
    return error("send_user_message is not available yet");
}

namespace {

// Kills the run's process tree and waits for it; the exit watcher then reports the end.
void kill_and_wait(RunEntry& run) {
    std::lock_guard lock(run.child_lock);
    run.child.kill_tree();
    run.child.wait();
}

}  // namespace

void end_run_input(RunTable& table, const std::string& session_id) {
    RunHandle run = table->find(session_id);
    if (!run) return;
    close_run_input(*run);
}

void cancel_run(RunTable& table, const std::string& session_id) {
    RunHandle run = table->find(session_id);
    if (!run) return;
}

void stop_all_runs(App& app) {
    stop_all_runs(app.local.runs);
}

void stop_all_runs(RunTable& table) {
    for (const RunHandle& run : table->take_all()) {
        shell_log("local-agent: killing run " + run->session_id + " on shutdown");
        close_run_input(*run);
        kill_and_wait(*run);
    }
}

// ---- the leftover sweep ------------------------------------------------------------------------

namespace {

bool is_sid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

bool has_sid_between(std::string_view name, std::string_view prefix, std::string_view suffix) {
    return name.size() == prefix.size() + 36 + suffix.size() && starts_with(name, prefix) &&
           ends_with(name, suffix) && is_sid_text(name.substr(prefix.size(), 36));
}

bool is_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// Removes every entry of `folder` that is not a folder and whose name `matches`.
template <class Match>
std::size_t remove_matching(const fs::path& folder, Match matches) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (const fs::directory_entry& entry : it) {
        if (!matches(entry.path().filename().string()) || is_folder(entry)) continue;
        std::error_code rm;
        if (fs::remove(entry.path(), rm)) ++removed;
    }
    return removed;
}

}  // namespace

bool is_leftover_run_file_name(std::string_view name) {
    if (has_sid_between(name, "halvorns-mcp-", ".json")) return true;
    if (has_sid_between(name, "halvorns-prompt-", ".txt")) return true;
    constexpr std::string_view prefix = "halvorns-";
    return name.size() >= prefix.size() + 36 + 2 && starts_with(name, prefix) &&
           is_sid_text(name.substr(prefix.size(), 36)) && name[prefix.size() + 36] == '-';
}

std::size_t sweep_leftover_run_files(const fs::path& temp,
                                     const std::optional<fs::path>& codex_home) {
    std::size_t removed = remove_matching(temp, is_leftover_run_file_name);
    if (codex_home) removed += remove_matching(*codex_home, is_codex_profile_name);
    if (removed != 0) {
        shell_log("local-agent: removed " + std::to_string(removed) +
                  " run file(s) left by an earlier launch");
    }
    return removed;
}

void start_leftover_sweep() {
    std::thread([] { sweep_leftover_run_files(platform::temp_folder(), codex_home()); }).detach();
}

}  // namespace halvorns
