// A run's process tree on Windows: the program runs in a job object of its own with
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, which holds everything the program starts (a job's
// processes cannot break away unless the job allows it). When the program ends, the rest of the
// job is ended with it; killing the run ends the whole job; and if the shell itself ends, the
// system closes the job's last handle and ends the tree. Waiting is on the program's process
// handle, so the end is seen at once.
#include <windows.h>

#include <mutex>

#include "platform/run_process.h"

namespace halvorns::platform {

struct RunProcess::Impl {
    Child child;
    mutable std::mutex mutex;
    bool finished = false;
    std::optional<int> exit_code;
    HANDLE process = nullptr;  // owned by `child`, duplicated here for lock-free waits
};

namespace {

HANDLE open_process_for_wait(DWORD pid) {
    return ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
}

}  // namespace

RunProcess::RunProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunProcess::RunProcess(RunProcess&&) noexcept = default;
RunProcess& RunProcess::operator=(RunProcess&&) noexcept = default;

RunProcess::~RunProcess() {
    if (!impl_) return;
    if (!finished()) {
        kill_tree();
        wait();
    }
    if (impl_->process) ::CloseHandle(impl_->process);
}

Result<RunProcess> RunProcess::spawn(const SpawnRequest& request) {
    SpawnRequest piped = request;
    piped.pipe_stdin = true;
    piped.own_group = true;
    auto child = platform::spawn(piped);
    if (!child) return std::move(child).take_error();
    HANDLE process = open_process_for_wait(static_cast<DWORD>(child->pid()));
    if (!process) {
        child->kill_tree();
        return error("could not open the started program");
    }
    auto impl =
        std::unique_ptr<Impl>(new Impl{std::move(*child), {}, false, std::nullopt, process});
    return RunProcess(std::move(impl));
}

Fd& RunProcess::stdin_pipe() {
    return impl_->child.stdin_pipe();
}
Fd& RunProcess::stdout_pipe() {
    return impl_->child.stdout_pipe();
}
Fd& RunProcess::stderr_pipe() {
    return impl_->child.stderr_pipe();
}

bool RunProcess::wait_ended() const {
    return ::WaitForSingleObject(impl_->process, INFINITE) == WAIT_OBJECT_0;
}

std::optional<int> RunProcess::try_exit() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->finished) return impl_->exit_code;
    if (::WaitForSingleObject(impl_->process, 0) == WAIT_TIMEOUT) return std::nullopt;
    // The program has ended: what it left running ends with it.
    impl_->child.kill_tree();
    impl_->exit_code = impl_->child.wait(std::chrono::milliseconds(0));
    impl_->finished = true;
    return impl_->exit_code;
}

bool RunProcess::finished() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->finished;
}

std::optional<int> RunProcess::wait() {
    wait_ended();
    return try_exit();
}

void RunProcess::kill_tree() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->finished) impl_->child.kill_tree();
}

}  // namespace halvorns::platform
