#include "platform/posix/launch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/errors.h"

namespace halvorns::platform::posix {

LaunchPlan::LaunchPlan(const SpawnRequest& request) : folder_(request.working_folder) {
    strings_.push_back(request.program);
    strings_.insert(strings_.end(), request.arguments.begin(), request.arguments.end());
    // Counted before the environment is added, this splits the vector: a program with two
    // arguments gives 3, so indexes 0 to 2 go to argv_ and the rest to envp_.
    const std::size_t arguments = strings_.size();
    for (const auto& [name, value] : child_environment(env_all(), request.environment))
        strings_.push_back(name + "=" + value);
    // The pointers are taken once every string is in place: the vector no longer moves them.
    for (std::size_t i = 0; i < strings_.size(); ++i)
        (i < arguments ? argv_ : envp_).push_back(strings_[i].data());
    argv_.push_back(nullptr);
    envp_.push_back(nullptr);
}

Status make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return last_error("pipe2");
    read_end = Fd(fds[0]);
    write_end = Fd(fds[1]);
    return ok_status();
}

Result<StdPipes> StdPipes::make(bool pipe_stdin) {
    StdPipes pipes;
    if (pipe_stdin) {
        HV_TRY(make_pipe(pipes.child_in, pipes.in));
    } else {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0) return last_error("open");
        pipes.child_in = Fd(null);
    }
    HV_TRY(make_pipe(pipes.out, pipes.child_out));
    HV_TRY(make_pipe(pipes.err, pipes.child_err));
    return pipes;
}

std::optional<int> exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

void close_from(int first) {
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
    rlimit limit{};
    // Bounds the fallback loop when the soft limit is higher, unlimited or unreadable.
    int last = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(last)) {
        last = static_cast<int>(limit.rlim_cur);
    }
    for (int fd = first; fd < last; ++fd) ::close(fd);
}

}  // namespace halvorns::platform::posix
