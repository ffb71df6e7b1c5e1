// Child processes: the one launcher. A request names the program by its absolute path, its
// arguments, the changes to this process's environment, its folder, whether its standard input
// is a pipe and who owns its process tree; every child gets its three standard streams and no
// other descriptor or handle of this process. A child is waited for without polling and killed
// with its whole tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/env_changes.h"
#include "platform/process_usage.h"

namespace halvorns::platform {

// What the system calls an open stream: a descriptor number on POSIX, a HANDLE on Windows (a
// pointer, so this header needs no <windows.h>).
#if defined(_WIN32)
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// An owned file descriptor (a handle on Windows); closed on destruction. A negative descriptor,
// and on Windows both null and INVALID_HANDLE_VALUE, mean none.
class Fd {
  public:
    Fd() = default;
    explicit Fd(NativeHandle handle) : fd_(is_none(handle) ? kNone : handle) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, kNone)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    bool valid() const { return fd_ != kNone; }
    NativeHandle get() const { return fd_; }
    void close();

    // Reads up to `size` bytes; 0 at end of file; -1 on error (EINTR retried).
    long read(char* buffer, std::size_t size);
    // Writes all bytes. The error (a closed pipe included) is the system's text for the write
    // that failed.
    Status write_all(std::string_view bytes);

  private:
#if defined(_WIN32)
    static constexpr NativeHandle kNone = nullptr;
#else
    static constexpr NativeHandle kNone = -1;
#endif
    static bool is_none(NativeHandle handle) {
#if defined(_WIN32)
        return !handle || handle == reinterpret_cast<NativeHandle>(static_cast<std::intptr_t>(-1));
#else
        return handle < 0;
#endif
    }
    NativeHandle fd_ = kNone;
};

// Who owns a child's process tree.
enum class Tree {
    // A process group of its own (a job object on Windows): killing the child kills the group.
    own_group,
    // A run's tree. The program runs under a guard that adopts everything the program starts,
    // including descendants that left its process group or session, and ends all of them when
    // the program ends or the run is killed, or when this process ends however it ends (a job
    // object that ends with its last handle on Windows). So nothing a run started outlives it.
    guarded,
};

struct SpawnRequest {
    std::string program;                 // an absolute path; anything else is refused
    std::vector<std::string> arguments;  // without the program itself
    std::optional<std::string> working_folder;
    // Changes on top of this process's environment; none inherits it as it is.
    EnvChanges environment;
    bool pipe_stdin = false;  // false: standard input is the null device
    Tree tree = Tree::own_group;
};

// A started child. Destroying a Child that has not been reaped kills its tree and reaps it.
//
// Exit codes, on every path: the code the program exited with, 128 + the signal number for a
// program ended by a signal, and nothing when the state could not be read. A tree killed before
// its program's end was seen answers 137, as a program killed by SIGKILL does.
class Child {
  public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    int pid() const;
    Fd& stdin_pipe();
    Fd& stdout_pipe();
    Fd& stderr_pipe();

    // Waits for the child to end, at most `limit` when given, and reaps it. Returns the exit
    // code, or nullopt when it is still running or the state could not be read; once reaped,
    // every call answers the same. Does not poll: it sleeps until the child ends or the limit
    // passes.
    std::optional<int> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // `wait` without waiting.
    std::optional<int> try_exit();
    // True once a wait has seen the end (or found the state unreadable).
    bool finished() const;
    // Blocks until the child has ended, without reaping it; true once ended. Safe to call
    // without any lock while another thread checks, kills or waits. False at once when this
    // system offers no way to wait without polling (the caller then polls `try_exit`).
    bool wait_ended() const;

    // What the child's tree is doing, read through what this process holds of it (on Windows
    // its job, which also counts the processor time of processes that already ended); nullopt
    // once the child has been waited for. Looking again and again, pass the same memo.
    std::optional<GroupUsage> usage(UsageMemo* memo = nullptr) const;

    // Kills the child and everything its tree owner holds. The tree is gone soon after; `wait`
    // for it.
    void kill_tree();

    // Reads standard output and standard error to their end while waiting for the child, on the
    // calling thread. A child still running at `deadline` has its tree killed, unless `overrun`
    // (asked each time the deadline passes) gives a later deadline to let it run on until then.
    // Returns once the child has ended and both pipes have closed.
    struct Collected {
        std::string out;
        std::string err;
        std::optional<int> exit_code;  // nullopt: killed at the deadline, or state unreadable
    };
    using Overrun = std::function<std::optional<std::chrono::steady_clock::time_point>()>;
    Collected collect(std::chrono::steady_clock::time_point deadline, const Overrun& overrun = {});

    struct Impl;

  private:
    friend Result<Child> spawn(const SpawnRequest&);
    explicit Child(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl_;
};

// Starts the child as `request` describes. Errors are the system's text, or the refusal of a
// program that is not an absolute path.
Result<Child> spawn(const SpawnRequest& request);

// Writing to a pipe whose reader is gone must fail with an error, not end the process.
void ignore_broken_pipes();

}  // namespace halvorns::platform
