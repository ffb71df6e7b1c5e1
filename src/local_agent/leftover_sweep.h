// The removal of run files left by an earlier launch, started once at program start on a thread
// of its own. A run start waits for it before staging files, so the sweep can never take a file
// that belongs to a run of this launch.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace halvorns {

class LeftoverSweep {
  public:
    // Starts the sweep (sweep_leftover_run_files over the temporary folder and the Codex home).
    void start();
    // Returns once a started sweep has finished; at once when none was started.
    void wait() const;

  private:
    struct Progress {
        std::mutex mutex;
        std::condition_variable finished;
        bool running = false;
    };
    // Shared with the sweep's thread, which may outlive this object.
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
};

}  // namespace halvorns
