// One instance per user on Windows: a named mutex in the session's namespace tells the first
// start from later ones, and a named pipe of the first instance takes each later start's
// arguments. The pipe's name carries the user's security identifier, since pipe names are shared
// by every user of the machine; its first instance is made before the claim is reported, with
// FILE_FLAG_FIRST_PIPE_INSTANCE. Remote clients are refused.
//
// Names can be taken by anyone: another user of the machine may make the mutex or the pipe
// first, to block every start or to read the arguments (a sign-in callback among them). So both
// are made for this user alone (owner and only entry of their access list), a later start hands
// its arguments over only when the mutex, the pipe and the process serving it all belong to this
// user, and a start that finds a name held by another starts on its own and says why.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/single_instance.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

// A later start's message: each argument as a 4-byte little-endian length and its UTF-8 bytes.
constexpr DWORD kMaxMessage = 64 * 1024;
// How long a later start waits for the first one to listen (it may be starting up itself).
constexpr DWORD kConnectWaitMs = 5000;

// The text form ("S-1-5-21-...") of `sid`.
std::optional<std::wstring> sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !::ConvertSidToStringSidW(sid, &text)) return std::nullopt;
    std::wstring out(text);
    ::LocalFree(text);
    return out;
}

// The user `token` stands for.
std::optional<std::wstring> token_user(HANDLE token) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::string buffer(size, '\0');
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
    return sid_text(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

// The user `process` runs as; nullopt when it cannot be read (another user's process).
std::optional<std::wstring> process_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    win::Handle token(raw);
    return token_user(token.get());
}

std::optional<std::wstring> user_sid() {
    return process_user(::GetCurrentProcess());
}

// The owner of the object behind `handle` (opened with READ_CONTROL).
std::optional<std::wstring> owner_of(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    auto text = sid_text(owner);
    ::LocalFree(descriptor);
    return text;
}

// The user the process serving the other end of `pipe` runs as.
std::optional<std::wstring> server_user(HANDLE pipe) {
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &pid)) return std::nullopt;
    win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    return process_user(process.get());
}

struct LocalFreed {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using Descriptor = std::unique_ptr<void, LocalFreed>;

// Owned by the user `sid`, who alone may open it; nothing inherited.
Descriptor owner_only(const std::wstring& sid) {
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return nullptr;
    return Descriptor(descriptor);
}

std::string encode(const std::vector<std::string>& arguments) {
    std::string out;
    for (const std::string& arg : arguments) {
        const auto n = static_cast<std::uint32_t>(arg.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
        out += arg;
    }
    return out;
}

std::optional<std::vector<std::string>> decode(std::string_view in) {
    std::vector<std::string> arguments;
    while (!in.empty()) {
        if (in.size() < 4) return std::nullopt;
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
        in.remove_prefix(4);
        if (n > in.size()) return std::nullopt;
        arguments.emplace_back(in.substr(0, n));
        in.remove_prefix(n);
    }
    return arguments;
}

win::Handle make_pipe(const std::wstring& name, bool first, const Descriptor& descriptor) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    return win::Handle(::CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 0, kMaxMessage, 0, &attributes));
}

}  // namespace

struct InstanceOwner::Impl {
    win::Handle mutex;
    std::wstring pipe_name;
    Descriptor descriptor;
    win::Handle pipe;  // the waiting instance of the pipe
    win::Handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread thread;

    // Waits for one client on `pipe` and reads its message; false when stopped.
    bool serve_one(const std::function<void(std::vector<std::string>)>& on_arguments) {
        win::Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = done.get();
        bool connected = ::ConnectNamedPipe(pipe.get(), &ov) != 0;
        DWORD code = ::GetLastError();
        if (!connected && code == ERROR_PIPE_CONNECTED) connected = true;
        if (!connected && code == ERROR_IO_PENDING) {
            const HANDLE waits[] = {done.get(), stop.get()};
            if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                ::CancelIoEx(pipe.get(), &ov);
                DWORD ignored = 0;
                ::GetOverlappedResult(pipe.get(), &ov, &ignored, TRUE);
                return false;
            }
            DWORD ignored = 0;
            connected = ::GetOverlappedResult(pipe.get(), &ov, &ignored, FALSE) != 0;
        }
        // The next instance exists before this one is let go, so the name is never free.
        win::Handle next = make_pipe(pipe_name, false, descriptor);
        win::Handle client = std::exchange(pipe, std::move(next));
        if (!connected) return pipe.valid();
        std::string message;
        char buffer[4096];
        for (;;) {
            OVERLAPPED rov{};
            ::ResetEvent(done.get());
            rov.hEvent = done.get();
            DWORD got = 0;
            BOOL ok = ::ReadFile(client.get(), buffer, sizeof buffer, &got, &rov);
            DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
            if (!ok && err == ERROR_IO_PENDING) {
                const HANDLE waits[] = {done.get(), stop.get()};
                if (::WaitForMultipleObjects(2, waits, FALSE, kConnectWaitMs) != WAIT_OBJECT_0) {
                    ::CancelIoEx(client.get(), &rov);
                    ::GetOverlappedResult(client.get(), &rov, &got, TRUE);
                    return ::WaitForSingleObject(stop.get(), 0) != WAIT_OBJECT_0 && pipe.valid();
                }
                ok = ::GetOverlappedResult(client.get(), &rov, &got, FALSE);
                err = ok ? ERROR_SUCCESS : ::GetLastError();
            }
            message.append(buffer, got);
            if (message.size() > kMaxMessage) break;
            if (ok) {
                if (auto arguments = decode(message)) on_arguments(std::move(*arguments));
                break;
            }
            if (err != ERROR_MORE_DATA) break;
        }
        ::DisconnectNamedPipe(client.get());
        return pipe.valid();
    }
};

InstanceOwner::InstanceOwner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceOwner::~InstanceOwner() {
    if (!impl_) return;
    ::SetEvent(impl_->stop.get());
    if (impl_->thread.joinable()) impl_->thread.join();
}

void InstanceOwner::listen(std::function<void(std::vector<std::string>)> on_arguments) {
    Impl* impl = impl_.get();
    if (!impl || !impl->pipe.valid() || impl->thread.joinable()) return;
    impl->thread = std::thread([impl, on_arguments = std::move(on_arguments)] {
        while (::WaitForSingleObject(impl->stop.get(), 0) != WAIT_OBJECT_0 &&
               impl->serve_one(on_arguments)) {
        }
    });
}

namespace {

// This start runs on its own, reachable by no later one, for `reason`.
InstanceClaim alone(std::string reason) {
    InstanceClaim claim;
    claim.owner = std::make_unique<InstanceOwner>(std::make_unique<InstanceOwner::Impl>());
    claim.alone_because = std::move(reason);
    return claim;
}

Result<InstanceClaim> hand_over(const std::wstring& pipe_name, const std::wstring& user,
                                const std::vector<std::string>& arguments) {
    const std::string message = encode(arguments);
    if (message.size() > kMaxMessage) return error("single instance: the arguments are too long");
    const DWORD deadline = ::GetTickCount() + kConnectWaitMs;
    for (;;) {
        win::Handle pipe(::CreateFileW(pipe_name.c_str(), GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
        if (pipe.valid()) {
            // Whoever made the pipe owns it; only this user's instance gets the arguments.
            if (owner_of(pipe.get()) != user || server_user(pipe.get()) != user)
                return alone("the running instance's channel belongs to another user");
            ULONG server = 0;
            if (::GetNamedPipeServerProcessId(pipe.get(), &server))
                ::AllowSetForegroundWindow(server);
            DWORD written = 0;
            if (!::WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()),
                             &written, nullptr) ||
                written != message.size()) {
                return Error{"single instance: " + win::error_text(::GetLastError())};
            }
            ::FlushFileBuffers(pipe.get());
            return InstanceClaim{};
        }
        const DWORD code = ::GetLastError();
        if (code == ERROR_ACCESS_DENIED)
            return alone("the running instance's channel belongs to another user");
        if (static_cast<LONG>(::GetTickCount() - deadline) >= 0) {
            return Error{"single instance: the running instance does not answer (" +
                         win::error_text(code) + ")"};
        }
        // Busy: every instance of the pipe is serving another start. Missing: the first
        // instance has the mutex but is not listening yet.
        if (code == ERROR_PIPE_BUSY)
            ::WaitNamedPipeW(pipe_name.c_str(), 200);
        else
            ::Sleep(50);
    }
}

}  // namespace

Result<InstanceClaim> claim_instance(const std::string& name,
                                     const std::vector<std::string>& arguments) {
    const auto wide = win::widen(name);
    if (!wide || wide->find_first_of(L"\\/") != std::wstring::npos)
        return error("single instance: the instance name is not usable");
    const auto sid = user_sid();
    if (!sid) return Error{"single instance: " + win::error_text(::GetLastError())};
    auto impl = std::make_unique<InstanceOwner::Impl>();
    impl->descriptor = owner_only(*sid);
    if (!impl->descriptor) return Error{"single instance: " + win::error_text(::GetLastError())};
    impl->pipe_name = L"\\\\.\\pipe\\" + *wide + L"." + *sid;
    // "Local\" is the session's namespace: another user's session has a mutex of its own, but
    // another user may run a program in this session too.
    const std::wstring mutex_name = L"Local\\" + *wide + L".instance";
    SECURITY_ATTRIBUTES attributes{sizeof attributes, impl->descriptor.get(), FALSE};
    impl->mutex = win::Handle(::CreateMutexW(&attributes, FALSE, mutex_name.c_str()));
    const DWORD code = ::GetLastError();
    if (!impl->mutex.valid()) {
        if (code == ERROR_ACCESS_DENIED) return alone("another user holds the instance's name");
        return Error{"single instance: " + win::error_text(code)};
    }
    if (code == ERROR_ALREADY_EXISTS) {
        if (owner_of(impl->mutex.get()) != *sid)
            return alone("another user holds the instance's name");
        return hand_over(impl->pipe_name, *sid, arguments);
    }
    impl->pipe = make_pipe(impl->pipe_name, true, impl->descriptor);
    if (!impl->pipe.valid()) {
        InstanceClaim claim = alone("another program holds the name of the instance's channel (" +
                                    win::error_text(::GetLastError()) + ")");
        // This start keeps the instance's name: a later start finds the channel's owner and
        // starts on its own as well rather than handing its arguments to a stranger.
        claim.owner = std::make_unique<InstanceOwner>(std::move(impl));
        return claim;
    }
    InstanceClaim claim;
    claim.owner = std::make_unique<InstanceOwner>(std::move(impl));
    return claim;
}

}  // namespace halvorns::platform
