// A run's process tree. The program runs under a small guard process that adopts everything the
// program starts, including descendants that left its process group or session, and ends all of
// them when the program ends or the run is killed. So nothing a run started outlives it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "common/result.h"
#include "platform/process.h"

namespace halvorns::platform {

class RunProcess {
  public:
    RunProcess(RunProcess&&) noexcept;
    RunProcess& operator=(RunProcess&&) noexcept;
    ~RunProcess();  // kills and reaps a tree that was not waited for

    // Starts `request.program` with its three standard streams piped (`pipe_stdin` and
    // `own_group` are implied). Errors are the system's text.
    static Result<RunProcess> spawn(const SpawnRequest& request);

    Fd& stdin_pipe();
    Fd& stdout_pipe();
    Fd& stderr_pipe();

    // Blocks until the tree has ended, without reaping it; true once ended. Safe to call without
    // any lock while another thread checks, kills or waits. False at once when this system
    // offers no way to wait without polling (the caller then polls `try_exit`).
    bool wait_ended() const;

    // The exit code when the program has ended (reaping it on the first call), nullopt while it
    // runs or when its state cannot be read. For a program ended by a signal: 128 + the signal.
    std::optional<int> try_exit();
    // True once `try_exit` or `wait` has seen the end (or found the state unreadable).
    bool finished() const;
    // Waits for the end and answers the exit code as `try_exit` does.
    std::optional<int> wait();
    // Kills the program and everything it started. The tree is gone soon after; `wait` for it.
    void kill_tree();

    struct Impl;

  private:
    explicit RunProcess(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvorns::platform
