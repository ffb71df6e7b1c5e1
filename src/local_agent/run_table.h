// The table of live runs: session id -> the run's shared entry. A run is in the table from the
// moment its process is registered until its exit watcher removes it, or until shutdown drains
// the table. Entries are shared, so a command can keep using a run that has just left it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "local_agent/catalog.h"
#include "platform/process.h"

namespace halvorns {

struct AcpSession;    // local_agent/acp_session.h
struct ReadOnlyAsks;  // the read-only ask table of read-only Claude Code runs

// One registered run. Each lock guards only its own member; no code holds two of them.
struct RunEntry {
    RunEntry(std::string sid, Harness h, RunProtocol p, std::string folder, platform::Child c)
        : session_id(std::move(sid)),
          harness(h),
          protocol(p),
          run_folder(std::move(folder)),
          child(std::move(c)) {}

    const std::string session_id;
    const Harness harness;
    const RunProtocol protocol;
    const std::string run_folder;  // canonical folder the run works in

    // The process tree. Held only for one exit check, or for kill and wait.
    std::mutex child_lock;
    platform::Child child;

    // The write end of the child's standard input; invalid once closed. Held for one whole
    // line, so lines written by different threads never interleave.
    std::mutex stdin_lock;
    platform::Fd stdin_pipe;

    std::shared_ptr<AcpSession> acp;     // ACP runs only
    std::shared_ptr<ReadOnlyAsks> asks;  // read-only Claude Code runs only

    // Set by the exit watcher once the process has ended, so that watchdogs stop waiting.
    std::mutex end_lock;
    std::condition_variable end_signal;
    bool ended = false;
};

using RunHandle = std::shared_ptr<RunEntry>;

// Kills the run's process tree and waits for it; the exit watcher then reports the end.
void kill_and_wait(RunEntry& run);
// True when the process has ended (or its state can no longer be read).
bool has_exited(RunEntry& run);
// Waits at most `limit` for the exit watcher to see the run end; true when it has.
bool wait_for_end(RunEntry& run, std::chrono::milliseconds limit);

// The map itself, shared with the run threads so that they can leave it safely even while the
// process state is going away.
class RunRegistry {
  public:
    RunHandle find(std::string_view session_id) const;
    bool contains(std::string_view session_id) const;
    // Registers `run` unless its session id is taken; false when it is.
    bool insert(const RunHandle& run);
    // Removes the entry of `session_id` when it is `run` itself.
    void remove(std::string_view session_id, const RunEntry* run);
    // Takes every entry out at once.
    std::vector<RunHandle> take_all();
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, RunHandle, std::less<>> runs_;
};

// How long the watchdogs of `end_claude_input` and `cancel_claude_run` wait.
struct RunTimings {
    std::chrono::milliseconds end_input_grace{15000};
    std::chrono::milliseconds end_input_recheck{5000};
    std::chrono::milliseconds cancel_grace{5000};
};

// The threads that belong to the run table: the exit watchers and the watchdogs of ending and
// cancelling runs. A finished thread is joined when the next one starts, and every thread when
// the table ends, so none outlives the state it uses.
class RunThreads {
  public:
    RunThreads() = default;
    RunThreads(const RunThreads&) = delete;
    RunThreads& operator=(const RunThreads&) = delete;
    ~RunThreads() { join_all(); }

    // Runs `body` on a thread of its own.
    template <class Body>
    void start(Body body) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([body = std::move(body), done]() mutable {
            body();
            done->store(true);
        });
        add(std::move(thread), std::move(done));
    }
    // Joins every thread started so far.
    void join_all();

  private:
    struct Owned {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void add(std::thread thread, std::shared_ptr<std::atomic<bool>> done);

    std::mutex mutex_;
    std::vector<Owned> threads_;
};

struct RunTable {
    RunTable() = default;
    RunTable(const RunTable&) = delete;
    RunTable& operator=(const RunTable&) = delete;
    // Ends whatever is still registered and joins the run threads, so that no run and none of
    // its threads outlives the process state.
    ~RunTable();

    RunRegistry* operator->() const { return registry.get(); }

    RunTimings timings;

    const std::shared_ptr<RunRegistry> registry = std::make_shared<RunRegistry>();
    RunThreads threads;
};

}  // namespace halvorns
