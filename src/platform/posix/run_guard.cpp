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
#include "platform/posix/run_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/proc_children.h"

namespace halvorns::platform::posix {
namespace {

// The guard's own descriptors beside the program's three streams; neither reaches the program.
constexpr int kReportFd = 3;
constexpr int kLifelineFd = 4;

// What the guard and the program read after the fork: prepared before it.
struct Launch {
    const LaunchPlan& plan;
    int in_r = -1, out_w = -1, err_w = -1, report_w = -1, lifeline_r = -1;
};

[[noreturn]] void report_and_exit(int fd, int error_number) {
    [[maybe_unused]] ssize_t n = ::write(fd, &error_number, sizeof error_number);
    ::_exit(127);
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
    if (l.plan.folder() && ::chdir(l.plan.folder()) != 0) report_and_exit(kReportFd, errno);
    ::execve(l.plan.path(), l.plan.argv(), l.plan.envp());
    report_and_exit(kReportFd, errno);
}

// The guard's exit code for a program whose end it did not see: killed with the tree.
constexpr int kKilledCode = 137;

[[noreturn]] void guard_main(const Launch& l) {
    // Every signal stays blocked here (the parent blocked them around the fork); the guard
    // takes the ones it cares about through a signalfd.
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
    // The guard passes the program's end on as its own, so the shell reads it the way it reads
    // any child's.
    if (!ended) ::_exit(kKilledCode);
    if (WIFSIGNALED(status)) ::_exit(128 + WTERMSIG(status));
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

Result<Guarded> start_guarded(const LaunchPlan& plan, StdPipes& pipes) {
    Fd report_r, report_w, lifeline_r, lifeline_w;
    HV_TRY(make_pipe(report_r, report_w));
    HV_TRY(make_pipe(lifeline_r, lifeline_w));

    const Launch l{
        plan,           pipes.child_in.get(), pipes.child_out.get(), pipes.child_err.get(),
        report_w.get(), lifeline_r.get()};
    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = ::fork();
    if (pid == 0) guard_main(l);
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) return errno_error(fork_errno, "fork");
    ::setpgid(pid, pid);  // also done by the guard; whichever comes first

    // The guard holds the child's ends now; ours would keep the pipes open after it is gone.
    pipes.child_in.close();
    pipes.child_out.close();
    pipes.child_err.close();
    report_w.close();
    lifeline_r.close();

    // The report pipe closes on the program's exec; an error number arrives when it failed.
    int reported = 0;
    std::size_t got = 0;
    for (;;) {
        const long n =
            report_r.read(reinterpret_cast<char*>(&reported) + got, sizeof reported - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof reported) break;
    }
    if (got == sizeof reported) {
        // The guard exits at once after its report; reap it so that nothing is left behind.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return errno_error(reported);
    }
    return Guarded{pid, std::move(lifeline_w)};
}

}  // namespace halvorns::platform::posix
