// The one launcher on Windows. Each child starts suspended with CREATE_NO_WINDOW, inherits
// exactly its three standard handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST; nothing else this
// process holds, whatever another thread opens at the same moment), and runs in a job object of
// its own with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE before its first instruction, so that its whole
// tree ends with a tree kill or with this process, however this process ends (a job's processes
// cannot break away unless the job allows it). A guarded tree (a run's) also ends when its
// program ends: the first wait that sees the end ends the rest of the job. Waiting is on the
// program's process handle, so the end is seen at once. The program is started by its absolute
// path and nothing else: CreateProcessW would read a bare name or a relative path against the
// current folder, so callers look a name up with find_program first.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/npm_shim.h"
#include "platform/process.h"
#include "platform/program_check.h"
#include "platform/windows/command_line.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

struct Pipe {
    win::Handle read, write;
};

Result<Pipe> make_pipe() {
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 0)) return win::last_error("CreatePipe");
    return Pipe{win::Handle(r), win::Handle(w)};
}

Status make_inheritable(HANDLE h) {
    if (!::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return win::last_error("SetHandleInformation");
    return ok_status();
}

// The job a child's tree runs in. It has no name, so nothing can open it by one, and once its
// limits are set this process keeps only a handle that can assign, end and read it: a process
// of the run that copies that handle out of this one (same user, so it may) still cannot allow
// breakaway or drop kill-on-close.
Result<win::Handle> make_kill_on_close_job() {
    win::Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return win::last_error("CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits))
        return win::last_error("SetInformationJobObject");
    HANDLE narrowed = nullptr;
    constexpr DWORD kKept = JOB_OBJECT_ASSIGN_PROCESS | JOB_OBJECT_TERMINATE | JOB_OBJECT_QUERY;
    if (!::DuplicateHandle(::GetCurrentProcess(), job.get(), ::GetCurrentProcess(), &narrowed,
                           kKept, FALSE, 0))
        return win::last_error("DuplicateHandle");
    return win::Handle(narrowed);
}

}  // namespace

void Fd::close() {
    if (valid()) ::CloseHandle(fd_);
    fd_ = kNone;
}

long Fd::read(char* buffer, std::size_t size) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (::ReadFile(fd_, buffer, want, &n, nullptr)) return static_cast<long>(n);
    // The writer closing its end is the end of the stream, not an error.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return -1;
}

Status Fd::write_all(std::string_view bytes) {
    return win::write_all(fd_, bytes);
}

struct Child::Impl {
    win::Handle process;
    win::Handle job;
    Tree tree = Tree::own_group;
    DWORD pid = 0;
    bool reaped = false;
    std::optional<int> code;  // once reaped; nothing when the state could not be read
    Fd in, out, err;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
    if (impl_ && !impl_->reaped && impl_->process.valid()) {
        kill_tree();
        wait();
    }
}

int Child::pid() const {
    return static_cast<int>(impl_->pid);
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
    if (c.reaped) return c.code;
    DWORD timeout = INFINITE;
    if (limit) {
        const auto ms = std::max<long long>(0, limit->count());
        timeout = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    }
    const DWORD r = ::WaitForSingleObject(c.process.get(), timeout);
    if (r == WAIT_TIMEOUT) return std::nullopt;
    c.reaped = true;
    // The program has ended: what a run left running ends with it.
    if (c.tree == Tree::guarded) ::TerminateJobObject(c.job.get(), 1);
    DWORD code = 0;
    if (r != WAIT_OBJECT_0 || !::GetExitCodeProcess(c.process.get(), &code)) return std::nullopt;
    c.code = static_cast<int>(code);
    return c.code;
}

std::optional<int> Child::try_exit() {
    return wait(std::chrono::milliseconds(0));
}

bool Child::finished() const {
    return impl_->reaped;
}

std::optional<GroupUsage> Child::usage(UsageMemo*) const {
    if (impl_->reaped) return std::nullopt;
    return win::tree_usage(impl_->process.get(), impl_->pid, impl_->job.get());
}

bool Child::wait_ended() const {
    return ::WaitForSingleObject(impl_->process.get(), INFINITE) == WAIT_OBJECT_0;
}

void Child::kill_tree() {
    Impl& c = *impl_;
    if (c.reaped) return;
    ::TerminateJobObject(c.job.get(), 1);
}

Child::Collected Child::collect(std::chrono::steady_clock::time_point deadline,
                                const Overrun& overrun) {
    Collected result;
    std::atomic<int> open_streams{2};
    win::Handle streams_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto reader = [&](Fd& fd, std::string& into) {
        char chunk[65536];
        for (;;) {
            const long n = fd.valid() ? fd.read(chunk, sizeof chunk) : 0;
            if (n <= 0) break;
            into.append(chunk, static_cast<std::size_t>(n));
        }
        if (--open_streams == 0) ::SetEvent(streams_done.get());
    };
    std::thread err_reader(reader, std::ref(impl_->err), std::ref(result.err));
    std::thread out_reader(reader, std::ref(impl_->out), std::ref(result.out));
    auto left_ms = [&]() -> DWORD {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    };
    // The child ending is not enough: whatever it started may still hold the pipes open.
    HANDLE both[2] = {impl_->process.get(), streams_done.get()};
    DWORD r = ::WaitForMultipleObjects(2, both, TRUE, left_ms());
    while (r == WAIT_TIMEOUT && overrun) {
        auto later = overrun();
        if (!later || *later <= std::chrono::steady_clock::now()) break;
        deadline = *later;
        r = ::WaitForMultipleObjects(2, both, TRUE, left_ms());
    }
    bool killed = false;
    if (r == WAIT_TIMEOUT || r == WAIT_FAILED) {
        kill_tree();
        killed = true;
    }
    out_reader.join();
    err_reader.join();
    auto code = wait();
    if (!killed) result.exit_code = code;
    return result;
}

Result<Child> spawn(const SpawnRequest& request) {
    if (!win::widen(request.program)) return error("the program path is not UTF-8");
    HV_TRY(check_program_path(request.program));
    // Never through cmd.exe: an npm shim starts its node.exe and script, other batch files none.
    const Launch launch = HV_TRY(launch_without_cmd(request.program, request.arguments));
    auto program = win::widen(launch.program);
    if (!program) return error("the program path is not UTF-8");
    std::wstring line = HV_TRY(win::command_line(launch.program, launch.arguments));
    std::wstring block =
        HV_TRY(win::environment_block(child_environment(env_all(), request.environment)));
    std::optional<std::wstring> folder;
    if (request.working_folder) {
        folder = win::widen(*request.working_folder);
        if (!folder) return error("the working folder is not UTF-8");
        // Many programs cannot work in the extended-length form canonical folders come in
        // (command interpreters refuse it as a current folder, and their children inherit it).
        folder = plain_path(std::filesystem::path(std::move(*folder))).native();
    }

    // Pipes are made uninheritable; only the child's ends become inheritable, and the handle
    // list below limits inheritance to them.
    Pipe out = HV_TRY(make_pipe());
    Pipe err = HV_TRY(make_pipe());
    Pipe in;
    if (request.pipe_stdin) {
        in = HV_TRY(make_pipe());
    } else {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        in.read =
            win::Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr));
        if (!in.read.valid()) return win::last_error("CreateFileW");
    }
    for (HANDLE h : {in.read.get(), out.write.get(), err.write.get()}) HV_TRY(make_inheritable(h));

    HANDLE inherited[3] = {in.read.get(), out.write.get(), err.write.get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return win::last_error("InitializeProcThreadAttributeList");
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
    } list_guard{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr))
        return win::last_error("UpdateProcThreadAttribute");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.read.get();
    startup.StartupInfo.hStdOutput = out.write.get();
    startup.StartupInfo.hStdError = err.write.get();
    startup.lpAttributeList = attributes;

    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                          block.data(), folder ? folder->c_str() : nullptr, &startup.StartupInfo,
                          &info))
        return win::last_error("CreateProcessW");
    win::Handle process(info.hProcess);
    win::Handle thread(info.hThread);
    // Suspended until it is in its job, so nothing it starts escapes the job.
    auto job = make_kill_on_close_job();
    if (!job || !::AssignProcessToJobObject(job->get(), process.get())) {
        Error why =
            job ? win::last_error("AssignProcessToJobObject") : std::move(job).error_value();
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        return why;
    }
    ::ResumeThread(thread.get());

    auto impl = std::make_unique<Child::Impl>();
    impl->process = std::move(process);
    impl->job = std::move(*job);
    impl->tree = request.tree;
    impl->pid = info.dwProcessId;
    if (request.pipe_stdin) impl->in = Fd(in.write.release());
    impl->out = Fd(out.read.release());
    impl->err = Fd(err.read.release());
    return Child(std::move(impl));
}

// Writing to a pipe whose reader is gone fails with ERROR_NO_DATA; there is no signal to ignore.
void ignore_broken_pipes() {}

}  // namespace halvorns::platform
