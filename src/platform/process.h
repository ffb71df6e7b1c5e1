// Child processes: spawning with pipes, waiting without polling, killing whole process trees.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace halvorns::platform {

// An owned file descriptor (or handle); closed on destruction.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    void close();

    // Reads up to `size` bytes; 0 at end of file; -1 on error (EINTR retried).
    long read(char* buffer, std::size_t size);
    // Writes all bytes; false on error (a closed pipe included).
    bool write_all(std::string_view bytes);

  private:
    int fd_ = -1;
};

struct SpawnRequest {
    std::string program;                 // an absolute path; anything else is refused
    std::vector<std::string> arguments;  // without the program itself
    std::optional<std::string> working_folder;
    // The whole environment of the child; nullopt inherits this process's environment.
    std::optional<std::vector<std::pair<std::string, std::string>>> environment;
    bool pipe_stdin = false;  // false: standard input is the null device
    // Put the child in a process group of its own, so the whole tree can be killed at once.
    bool own_group = true;
};

// A started child. Destroying a Child that has not been reaped kills its tree and reaps it.
class Child {
  public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    int pid() const;
    Fd& stdin_pipe();
    Fd& stdout_pipe();
    Fd& stderr_pipe();

    // Waits for the child to end, at most `limit` when given. Returns the exit code (for a child
    // ended by a signal, 128 + the signal number), or nullopt when it is still running or the
    // state could not be read. Does not poll: it sleeps until the child ends or the limit passes.
    std::optional<int> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // Kills the child and everything in its process group (when it has its own group).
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

// Starts the child with its standard streams and no other descriptor of this process.
Result<Child> spawn(const SpawnRequest& request);

}  // namespace halvorns::platform

namespace halvorns::platform {
// Writing to a pipe whose reader is gone must fail with an error, not end the process.
void ignore_broken_pipes();
}  // namespace halvorns::platform
