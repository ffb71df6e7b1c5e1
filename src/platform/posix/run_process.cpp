// The run guard. The shell forks a guard process that becomes a child subreaper and forks the
// program itself. Every orphan in the program's tree is re-parented to the guard, whatever
// process group or session it moved to, so when the program ends (or the guard is told to stop)
// the guard kills every process it still has, reaps them, and exits with the program's code.
//
// The guard also holds the read end of a lifeline pipe whose only write end stays in the shell.
// However the shell ends (a crash, SIGKILL, the out-of-memory killer), the kernel closes that
// end, the guard sees the hang-up and ends the tree. A parent-death signal cannot do this job
// for the guard: it fires when the shell *thread* that forked the guard ends, and command
// threads come and go while runs live on.
//
// Between fork and exec only async-signal-safe calls are made: everything the children need
// (paths, argument and environment arrays) is prepared before the fork.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/program_check.h"
#include "platform/run_process.h"

extern char** environ;

namespace halvorns::platform {

struct RunProcess::Impl {
    pid_t pid = -1;  // the guard
    bool reaped = false;
    std::optional<int> code;
    Fd pidfd;
    Fd in, out, err;
    Fd lifeline;  // the write end the guard watches; closing it ends the tree
};

namespace {

// The guard's own descriptors beside the program's three streams; neither reaches the program.
constexpr int kReportFd = 3;
constexpr int kLifelineFd = 4;

// What the children need, prepared before the fork.
struct Launch {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int in_r = -1, out_w = -1, err_w = -1, report_w = -1, lifeline_r = -1;
};

void report_and_exit(int fd, int error_number) {
    [[maybe_unused]] ssize_t n = ::write(fd, &error_number, sizeof error_number);
    ::_exit(127);
}

// Closes every descriptor from `first` up. Linux before 5.9 has no close_range().
void close_from(int first) {
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
    rlimit limit{};
    int last = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(last)) {
        last = static_cast<int>(limit.rlim_cur);
    }
    for (int fd = first; fd < last; ++fd) ::close(fd);
}

[[noreturn]] void program_main(const Launch& l, pid_t guard) {
    // Should the guard itself be killed, the program goes with it rather than run unwatched.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != guard) ::_exit(137);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (l.cwd && ::chdir(l.cwd) != 0) report_and_exit(kReportFd, errno);
    ::execve(l.path, l.argv, l.envp);
    report_and_exit(kReportFd, errno);
    ::_exit(127);
}

long parse_long(const char* p, const char* end, const char** next) {
    long v = 0;
    bool any = false;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        ++p;
        any = true;
    }
    *next = p;
    return any ? v : -1;
}

// Sends SIGKILL to every child of this (single-threaded) process.
void kill_children() {
    const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        char carry[24];
        std::size_t carried = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buf[i];
                if (c >= '0' && c <= '9') {
                    if (carried < sizeof carry) carry[carried++] = c;
                    continue;
                }
                if (carried) {
                    const char* next = nullptr;
                    const long pid = parse_long(carry, carry + carried, &next);
                    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
                    carried = 0;
                }
            }
        }
        if (carried) {
            const char* next = nullptr;
            const long pid = parse_long(carry, carry + carried, &next);
            if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        ::close(fd);
        return;
    }
    // No children list in this kernel: scan every process for ours.
    const pid_t self = ::getpid();
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char entries[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<struct dirent64*>(entries + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            const char* end = name + std::strlen(name);
            const char* next = nullptr;
            const long pid = parse_long(name, end, &next);
            if (pid <= 0 || next != end) continue;
            char path[64] = "/proc/";
            std::size_t len = 6;
            for (const char* q = name; q < end && len < 50; ++q) path[len++] = *q;
            const char tail[] = "/stat";
            for (char t : tail) path[len++] = t;
            const int sfd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (sfd < 0) continue;
            char stat[512];
            const ssize_t got = ::read(sfd, stat, sizeof stat);
            ::close(sfd);
            if (got <= 0) continue;
            // "pid (comm) state ppid ...": the name may hold anything, so find its last ')'.
            const char* close_paren = nullptr;
            for (ssize_t i = 0; i < got; ++i) {
                if (stat[i] == ')') close_paren = stat + i;
            }
            if (!close_paren || close_paren + 4 >= stat + got) continue;
            const long ppid = parse_long(close_paren + 4, stat + got, &next);
            if (ppid == self) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    ::close(dir);
}

int code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

[[noreturn]] void guard_main(const Launch& l) {
    // Every signal stays blocked here (the parent blocked them around the fork); the guard
    // takes the ones it cares about with sigwaitinfo.
    const int in = ::fcntl(l.in_r, F_DUPFD, 64);
    const int out = ::fcntl(l.out_w, F_DUPFD, 64);
    const int err = ::fcntl(l.err_w, F_DUPFD, 64);
    const int rep = ::fcntl(l.report_w, F_DUPFD, 64);
    const int life = ::fcntl(l.lifeline_r, F_DUPFD, 64);
    if (in < 0 || out < 0 || err < 0 || rep < 0 || life < 0) report_and_exit(l.report_w, errno);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::dup2(rep, kReportFd) < 0 || ::dup2(life, kLifelineFd) < 0) {
        report_and_exit(rep, errno);
    }
    ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(kLifelineFd, F_SETFD, FD_CLOEXEC);
    // Whatever else the shell had open (other runs' pipes and lifelines included) stays out.
    close_from(kLifelineFd + 1);

    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &dfl, nullptr);  // an ignored SIGCHLD would reap children by itself
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

    sigset_t wanted;
    sigemptyset(&wanted);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&wanted, sig);
    const int signals = ::signalfd(-1, &wanted, SFD_CLOEXEC);
    if (signals < 0) report_and_exit(kReportFd, errno);

    const pid_t guard = ::getpid();
    const pid_t program = ::fork();
    if (program < 0) report_and_exit(kReportFd, errno);
    if (program == 0) program_main(l, guard);
    for (int fd = 0; fd <= kReportFd; ++fd) ::close(fd);

    int status = 0;
    bool ended = false;
    for (;;) {
        int st = 0;
        pid_t p;
        while ((p = ::waitpid(-1, &st, WNOHANG)) > 0) {
            if (p == program) {
                status = st;
                ended = true;
            }
        }
        if (ended) break;
        if (p < 0 && errno == ECHILD) break;  // cannot happen while the program lives
        pollfd watched[2] = {{signals, POLLIN, 0}, {kLifelineFd, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The shell never writes to the lifeline: any event on it means the shell is gone.
        if (watched[1].revents) break;
        if (watched[0].revents) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) != sizeof info) continue;
            const int sig = static_cast<int>(info.ssi_signo);
            if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) break;
        }
    }

    // Kill whatever is left of the tree; every orphan comes to this process, so repeat until it
    // has no child at all.
    for (;;) {
        kill_children();
        int st = 0;
        const pid_t p = ::waitpid(-1, &st, 0);
        if (p < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p == program && !ended) {
            status = st;
            ended = true;
        }
    }
    ::_exit(ended ? code_of(status) : 137);
}

bool make_pipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

}  // namespace

RunProcess::RunProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunProcess::RunProcess(RunProcess&&) noexcept = default;
RunProcess& RunProcess::operator=(RunProcess&&) noexcept = default;

RunProcess::~RunProcess() {
    if (impl_ && !impl_->reaped && impl_->pid > 0) {
        kill_tree();
        wait();
    }
}

Fd& RunProcess::stdin_pipe() {
    return impl_->in;
}
Fd& RunProcess::stdout_pipe() {
    return impl_->out;
}
Fd& RunProcess::stderr_pipe() {
    return impl_->err;
}

Result<RunProcess> RunProcess::spawn(const SpawnRequest& request) {
    // A name looked up here would be found against the run's folder or the child's PATH, not
    // where the shell looked; callers resolve it first.
    if (auto refused = program_refusal(request.program)) return error(*refused);
    std::vector<std::string> argv_store;
    argv_store.push_back(request.program);
    for (const auto& a : request.arguments) argv_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    std::vector<char*> envp;
    char* const* env = environ;
    if (request.environment) {
        for (const auto& [k, v] : *request.environment) env_store.push_back(k + "=" + v);
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, rep[2] = {-1, -1};
    int life[2] = {-1, -1};
    auto close_pair = [](int p[2]) {
        for (int i = 0; i < 2; ++i) {
            if (p[i] >= 0) ::close(p[i]);
            p[i] = -1;
        }
    };
    auto close_all = [&] {
        close_pair(in);
        close_pair(out);
        close_pair(err);
        close_pair(rep);
        close_pair(life);
    };
    if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err) || !make_pipe(rep) ||
        !make_pipe(life)) {
        const std::string why = last_error_text();
        close_all();
        return error(why);
    }

    Launch l;
    l.path = request.program.c_str();
    l.argv = argv.data();
    l.envp = env;
    l.cwd = request.working_folder ? request.working_folder->c_str() : nullptr;
    l.in_r = in[0];
    l.out_w = out[1];
    l.err_w = err[1];
    l.report_w = rep[1];
    l.lifeline_r = life[0];

    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = ::fork();
    if (pid == 0) guard_main(l);
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) {
        close_all();
        errno = fork_errno;
        return error(last_error_text());
    }
    ::setpgid(pid, pid);  // also done by the guard; whichever comes first

    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(rep[1]);
    ::close(life[0]);
    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd >= 0) impl->pidfd = Fd(static_cast<int>(pidfd));
    impl->in = Fd(in[1]);
    impl->out = Fd(out[0]);
    impl->err = Fd(err[0]);
    impl->lifeline = Fd(life[1]);

    // The report pipe closes on the program's exec; an error number arrives when it failed.
    int reported = 0;
    std::size_t got = 0;
    for (;;) {
        const ssize_t n =
            ::read(rep[0], reinterpret_cast<char*>(&reported) + got, sizeof reported - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof reported) break;
    }
    ::close(rep[0]);
    RunProcess process(std::move(impl));
    if (got == sizeof reported) {
        process.wait();
        errno = reported;
        return error(last_error_text());
    }
    return process;
}

bool RunProcess::wait_ended() const {
    if (!impl_->pidfd.valid()) return impl_->reaped;
    for (;;) {
        pollfd p{impl_->pidfd.get(), POLLIN, 0};
        const int r = ::poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

std::optional<int> RunProcess::try_exit() {
    Impl& c = *impl_;
    if (c.reaped) return c.code;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) {
            c.reaped = true;
            c.code = code_of(status);
            return c.code;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) c.reaped = true;  // not ours any more: its state cannot be read
        return std::nullopt;
    }
}

bool RunProcess::finished() const {
    return impl_->reaped;
}

std::optional<int> RunProcess::wait() {
    Impl& c = *impl_;
    if (c.reaped) return c.code;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(c.pid, &status, 0);
        if (r == c.pid) {
            c.reaped = true;
            c.code = code_of(status);
            return c.code;
        }
        if (r < 0 && errno == EINTR) continue;
        c.reaped = true;
        return std::nullopt;
    }
}

void RunProcess::kill_tree() {
    Impl& c = *impl_;
    if (c.reaped || c.pid <= 0) return;
    // The guard kills the program's whole tree, then exits.
    ::kill(c.pid, SIGTERM);
}

}  // namespace halvorns::platform
