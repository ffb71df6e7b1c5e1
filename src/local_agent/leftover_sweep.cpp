/*
 * Deletes files that earlier launches left in the temporary folder and the Codex home, recognising
 * them by name alone. start() runs the sweep on its own thread and wait() blocks until it is done,
 * with running_ shared between them under the mutex. Call wait() before creating files whose names
 * match, because the sweep cannot tell a new file from an old one.
 */
#include "local_agent/leftover_sweep.h"

#include "common/text.h"
#include "local_agent/run_files.h"
#include "platform/dirs.h"
#include "platform/log.h"

namespace halvorns {

namespace fs = std::filesystem;

namespace {

// Checks length and characters only; dashes are accepted at any position.
bool is_sid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

bool has_sid_between(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // The exact length is compared first, which keeps substr in range and stops prefix and suffix
    // from overlapping. For "halvorns-mcp-" and ".json" that is 13 + 36 + 5 = 54 characters.
    return name.size() == prefix.size() + 36 + suffix.size() && starts_with(name, prefix) &&
           ends_with(name, suffix) && is_sid_text(name.substr(prefix.size(), 36));
}

bool is_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    // Does not follow links, so a link to a folder counts as a file and only the link itself is
    // removed.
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
        // An entry that cannot be removed, or is already gone, is skipped and not counted.
        if (fs::remove(entry.path(), rm)) ++removed;
    }
    return removed;
}

}  // namespace

bool is_leftover_run_file_name(std::string_view name) {
    if (has_sid_between(name, "halvorns-mcp-", ".json")) return true;
    if (has_sid_between(name, "halvorns-prompt-", ".txt")) return true;
    constexpr std::string_view kPrefix = "halvorns-";
    // At least 9 + 36 + 2 = 47 characters: the dash sits at index 45 and something must follow it.
    return name.size() >= kPrefix.size() + 36 + 2 && starts_with(name, kPrefix) &&
           is_sid_text(name.substr(kPrefix.size(), 36)) && name[kPrefix.size() + 36] == '-';
}

std::size_t sweep_leftover_run_files(const fs::path& temp,
                                     const std::optional<fs::path>& codex_home) {
    std::size_t removed = remove_matching(temp, is_leftover_run_file_name);
    if (codex_home) removed += remove_matching(*codex_home, is_codex_profile_name);
    if (removed != 0) {
        platform::shell_log("local-agent: removed " + std::to_string(removed) +
                            " run file(s) left by an earlier launch");
    }
    return removed;
}

LeftoverSweep::~LeftoverSweep() {
    // The thread uses this object's members, and destroying a joinable std::thread ends the
    // program.
    if (thread_.joinable()) thread_.join();
}

void LeftoverSweep::start() {
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(mutex_);
        // Set before the thread exists, so a wait() right after start() cannot slip through.
        running_ = true;
    }
    thread_ = std::thread([this] {
        sweep_leftover_run_files(platform::temp_folder(), codex_home());
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        finished_.notify_all();
    });
}

void LeftoverSweep::wait() const {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !running_; });
}

}  // namespace halvorns
