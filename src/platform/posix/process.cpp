// The one launcher. Every child starts from a LaunchPlan and StdPipes (launch.h) and is read
// back through exit_code_of, whichever tree owns it: a process group of its own is started with
// posix_spawn, a guarded tree through the run guard (run_guard.cpp).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <tuple>

#include "platform/errors.h"
#include "platform/posix/launch.h"
#include "platform/posix/run_guard.h"
#include "platform/posix/write_fully.h"
#include "platform/process.h"
#include "platform/program_check.h"

namespace halvorns::platform {

void Fd::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

long Fd::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

Status Fd::write_all(std::string_view bytes) {
    if (const int code = write_fully(fd_, bytes); code != 0) return errno_error(code, "write");
    return ok_status();
}

struct Child::Impl {
    pid_t pid = -1;
    Tree tree = Tree::own_group;
    bool reaped = false;
    std::optional<int> code;  // once reaped; nothing when the state could not be read
    Fd pidfd;
    Fd in, out, err;
    Fd lifeline;  // guarded trees: the write end the guard watches
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
    if (impl_ && !impl_->reaped && impl_->pid > 0) {
        kill_tree();
        wait();
    }
}

int Child::pid() const {
    return impl_->pid;
}
Fd& Child::stdin_pipe() {
    return impl_->in;
}
Fd& Child::stdout_pipe() {
    return impl_->out;
}
Fd& Child::stderr_pipe() {
    return impl_->err;
}

namespace {

// One waitpid for the child, without blocking unless `block`: true once it has been reaped (or
// its state has become unreadable), false while it runs.
bool reap(Child::Impl& c, bool block) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(c.pid, &status, block ? 0 : WNOHANG);
        if (r == c.pid) {
            c.reaped = true;
            c.code = posix::exit_code_of(status);
            return true;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        c.reaped = true;  // not ours any more: its state cannot be read
        return true;
    }
}

}  // namespace

std::optional<int> Child::wait(std::optional<std::chrono::milliseconds> limit) {
    Impl& c = *impl_;
    const auto deadline = limit ? std::chrono::steady_clock::now() + *limit
                                : std::chrono::steady_clock::time_point::max();
    while (!c.reaped) {
        if (reap(c, false)) break;
        if (!limit && !c.pidfd.valid()) {
            reap(c, true);
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (limit && now >= deadline) return std::nullopt;
        int timeout_ms = -1;
        if (limit) {
            timeout_ms = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        }
        if (c.pidfd.valid()) {
            pollfd p{c.pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, timeout_ms);
        } else {
            // No process descriptor here: fall back to short sleeps.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(timeout_ms < 0 ? 10 : std::min(timeout_ms, 10)));
        }
    }
    return c.code;
}

std::optional<int> Child::try_exit() {
    return wait(std::chrono::milliseconds(0));
}

bool Child::finished() const {
    return impl_->reaped;
}

std::optional<GroupUsage> Child::usage(UsageMemo* memo) const {
    if (impl_->reaped) return std::nullopt;
    return process_group_usage(impl_->pid, memo);
}

bool Child::wait_ended() const {
    if (!impl_->pidfd.valid()) return impl_->reaped;
    for (;;) {
        pollfd p{impl_->pidfd.get(), POLLIN, 0};
        const int r = ::poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

void Child::kill_tree() {
    Impl& c = *impl_;
    if (c.reaped || c.pid <= 0) return;
    switch (c.tree) {
        case Tree::guarded:
            // The guard kills the program's whole tree, then exits.
            ::kill(c.pid, SIGTERM);
            break;
        case Tree::own_group:
            ::kill(-c.pid, SIGKILL);
            ::kill(c.pid, SIGKILL);
            break;
    }
}

Child::Collected Child::collect(std::chrono::steady_clock::time_point deadline,
                                const Overrun& overrun) {
    Impl& c = *impl_;
    Collected result;
    std::optional<int> code;
    bool killed = false;
    char buf[65536];
    for (;;) {
        if (!c.reaped && !killed && std::chrono::steady_clock::now() >= deadline) {
            auto later = overrun ? overrun() : std::nullopt;
            if (later && *later > std::chrono::steady_clock::now()) {
                deadline = *later;
            } else {
                kill_tree();
                killed = true;
            }
        }
        pollfd fds[3];
        int n = 0;
        int out_at = -1, err_at = -1;
        if (c.out.valid()) {
            out_at = n;
            fds[n++] = pollfd{c.out.get(), POLLIN, 0};
        }
        if (c.err.valid()) {
            err_at = n;
            fds[n++] = pollfd{c.err.get(), POLLIN, 0};
        }
        if (c.reaped && n == 0) break;
        if (!c.reaped && c.pidfd.valid()) fds[n++] = pollfd{c.pidfd.get(), POLLIN, 0};

        int timeout_ms = -1;  // the child has ended: wait for the pipes as long as they stay open
        if (!c.reaped) {
            if (killed || !c.pidfd.valid()) {
                timeout_ms = 10;  // reaping a killed child, or no process descriptor to wait on
            } else {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                timeout_ms = static_cast<int>(std::max<long long>(0, left.count()));
            }
        }
        if (::poll(fds, static_cast<nfds_t>(n), timeout_ms) < 0 && errno != EINTR) break;
        for (auto [at, fd, sink] :
             {std::tuple{out_at, &c.out, &result.out}, std::tuple{err_at, &c.err, &result.err}}) {
            if (at < 0 || !fds[at].revents) continue;
            const long got = fd->read(buf, sizeof buf);
            if (got <= 0)
                fd->close();
            else
                sink->append(buf, static_cast<std::size_t>(got));
        }
        if (!c.reaped) {
            if (auto ended = try_exit()) code = ended;
        }
    }
    if (!killed) result.exit_code = code;
    return result;
}

namespace {

// Starts the plan with posix_spawn, in a process group of its own. The child gets its three
// streams and nothing else: a descriptor some library opened without close-on-exec (or another
// thread opened just now) stays in the shell. The C library closes with close_range() and falls
// back to closing one by one where the kernel lacks it.
Result<pid_t> start_in_own_group(const posix::LaunchPlan& plan, posix::StdPipes& pipes) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.child_in.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, pipes.child_out.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, pipes.child_err.get(), 2);
    if (plan.folder()) posix_spawn_file_actions_addchdir_np(&actions, plan.folder());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, plan.path(), &actions, &attr, plan.argv(), plan.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return errno_error(rc, "posix_spawn");
    pipes.child_in.close();
    pipes.child_out.close();
    pipes.child_err.close();
    return pid;
}

}  // namespace

Result<Child> spawn(const SpawnRequest& request) {
    // A name looked up here would be found against the child's folder or its PATH, not where
    // the shell looked; callers resolve it first.
    HV_TRY(check_program_path(request.program));
    const posix::LaunchPlan plan(request);
    posix::StdPipes pipes = HV_TRY(posix::StdPipes::make(request.pipe_stdin));

    auto impl = std::make_unique<Child::Impl>();
    impl->tree = request.tree;
    switch (request.tree) {
        case Tree::own_group:
            impl->pid = HV_TRY(start_in_own_group(plan, pipes));
            break;
        case Tree::guarded: {
            posix::Guarded guarded = HV_TRY(posix::start_guarded(plan, pipes));
            impl->pid = guarded.guard;
            impl->lifeline = std::move(guarded.lifeline);
            break;
        }
    }
    const long pidfd = ::syscall(SYS_pidfd_open, impl->pid, 0);
    if (pidfd >= 0) impl->pidfd = Fd(static_cast<int>(pidfd));
    impl->in = std::move(pipes.in);
    impl->out = std::move(pipes.out);
    impl->err = std::move(pipes.err);
    return Child(std::move(impl));
}

void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace halvorns::platform
