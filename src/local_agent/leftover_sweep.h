// The removal of run files left by an earlier launch, started once at program start on a thread
// of its own. A run start waits for it before staging files, so the sweep can never take a file
// that belongs to a run of this launch.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace halvorns {

class LeftoverSweep {
  public:
    LeftoverSweep() = default;
    LeftoverSweep(const LeftoverSweep&) = delete;
    LeftoverSweep& operator=(const LeftoverSweep&) = delete;
    ~LeftoverSweep();  // waits for a started sweep to finish

    // Starts the sweep (sweep_leftover_run_files over the temporary folder and the Codex home).
    void start();
    // Returns once a started sweep has finished; at once when none was started.
    void wait() const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    bool running_ = false;
    std::thread thread_;
};

// The sweep itself: removes leftover run files from `temp` and leftover Codex profiles from
// `codex_home`; answers how many entries it removed and logs that number when not zero.
std::size_t sweep_leftover_run_files(const std::filesystem::path& temp,
                                     const std::optional<std::filesystem::path>& codex_home);

// True for names of run files the sweep removes from the temporary folder.
bool is_leftover_run_file_name(std::string_view name);

}  // namespace halvorns
