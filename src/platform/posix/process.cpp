#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <tuple>

#include "platform/errors.h"
#include "platform/posix/program_check.h"
#include "platform/posix/write_fully.h"
#include "platform/process.h"

extern char** environ;

namespace halvorns::platform {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    close();
}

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

bool Fd::write_all(std::string_view bytes) {
    return write_fully(fd_, bytes) == 0;
}

struct Child::Impl {
    pid_t pid = -1;
    bool own_group = false;
    bool reaped = false;
    Fd pidfd;
    Fd in, out, err;
};

namespace {

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool make_pipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

}  // namespace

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

std::optional<int> Child::wait(std::optional<std::chrono::milliseconds> limit) {
    Impl& c = *impl_;
    if (c.reaped) return std::nullopt;
    const auto deadline = limit ? std::chrono::steady_clock::now() + *limit
                                : std::chrono::steady_clock::time_point::max();
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) {
            c.reaped = true;
            return exit_code_of(status);
        }
        if (r < 0 && errno != EINTR) {
            if (errno == ECHILD) c.reaped = true;  // gone without a readable state
            return std::nullopt;
        }
        if (!limit) {
            if (!c.pidfd.valid()) {
                const pid_t w = ::waitpid(c.pid, &status, 0);
                if (w == c.pid) {
                    c.reaped = true;
                    return exit_code_of(status);
                }
                if (w < 0 && errno == EINTR) continue;
                return std::nullopt;
            }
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
            if (auto ended = wait(std::chrono::milliseconds(0))) code = ended;
        }
    }
    if (!killed) result.exit_code = code;
    return result;
}

void Child::kill_tree() {
    Impl& c = *impl_;
    if (c.reaped || c.pid <= 0) return;
    if (c.own_group) ::kill(-c.pid, SIGKILL);
    ::kill(c.pid, SIGKILL);
}

Result<Child> spawn(const SpawnRequest& request) {
    if (auto refused = program_refusal(request.program)) return error(*refused);
    auto impl = std::make_unique<Child::Impl>();
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in, out, err}) {
            if (p[0] >= 0) ::close(p[0]);
            if (p[1] >= 0) ::close(p[1]);
        }
    };
    if ((request.pipe_stdin && !make_pipe(in)) || !make_pipe(out) || !make_pipe(err)) {
        const std::string why = last_error_text();
        close_all();
        return error(why);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (request.pipe_stdin) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (request.working_folder) {
        posix_spawn_file_actions_addchdir_np(&actions, request.working_folder->c_str());
    }
    // The child gets its three streams and nothing else: a descriptor some library opened
    // without close-on-exec (or another thread opened just now) stays in the shell. The C
    // library closes with close_range() and falls back to closing one by one where the kernel
    // lacks it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> argv_store;
    argv_store.push_back(request.program);
    for (const auto& a : request.arguments) argv_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    std::vector<char*> envp;
    char** env = environ;
    if (request.environment) {
        for (const auto& [k, v] : *request.environment) env_store.push_back(k + "=" + v);
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, request.program.c_str(), &actions, &attr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        close_all();
        errno = rc;
        return error(last_error_text());
    }

    impl->pid = pid;
    impl->own_group = request.own_group;
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd >= 0) impl->pidfd = Fd(static_cast<int>(pidfd));
    if (request.pipe_stdin) {
        ::close(in[0]);
        impl->in = Fd(in[1]);
    }
    ::close(out[1]);
    ::close(err[1]);
    impl->out = Fd(out[0]);
    impl->err = Fd(err[0]);
    return Child(std::move(impl));
}

}  // namespace halvorns::platform

namespace halvorns::platform {
void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}
}  // namespace halvorns::platform
