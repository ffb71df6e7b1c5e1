// What every POSIX launch prepares before it starts a child, whichever way it starts it: the
// argument and environment arrays, the standard stream pipes, and the one reading of an exit
// status. Only the files of this folder include it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/process.h"

namespace halvorns::platform::posix {

// The argument and environment arrays and the folder of a launch, built from the request before
// any fork, so that the child only reads them.
class LaunchPlan {
  public:
    explicit LaunchPlan(const SpawnRequest& request);
    LaunchPlan(const LaunchPlan&) = delete;
    LaunchPlan& operator=(const LaunchPlan&) = delete;

    const char* path() const { return strings_.front().c_str(); }
    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }
    const char* folder() const { return folder_ ? folder_->c_str() : nullptr; }

  private:
    std::vector<std::string> strings_;  // the program, its arguments, then "NAME=value" entries
    std::vector<char*> argv_, envp_;
    std::optional<std::string> folder_;
};

// The three standard streams of a child: the ends it gets and the ends this process keeps.
// Every descriptor is close-on-exec; the launch puts the child's ends at 0, 1 and 2.
struct StdPipes {
    Fd child_in, child_out, child_err;  // standard input is the null device unless piped
    Fd in, out, err;                    // this process's ends; `in` only when piped

    static Result<StdPipes> make(bool pipe_stdin);
};

// A pipe whose ends are both close-on-exec.
Status make_pipe(Fd& read_end, Fd& write_end);

// The exit code of a wait status: the code the program exited with, or 128 + the signal that
// ended it; nothing for any other status.
std::optional<int> exit_code_of(int status);

// Closes every descriptor from `first` up. Async-signal-safe. Linux before 5.9 has no
// close_range().
void close_from(int first);

}  // namespace halvorns::platform::posix
