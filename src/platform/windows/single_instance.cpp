// One instance per user on Windows: a named mutex in the session's namespace tells the first
// start from later ones, and a named pipe of the first instance takes each later start's
// arguments. The pipe's name carries the user's security identifier, since pipe names are shared
// by every user of the machine; its first instance is made before the claim is reported, with
// FILE_FLAG_FIRST_PIPE_INSTANCE, so no other program can have taken the name first. Remote
// clients are refused.
#include <windows.h>
// after windows.h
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

std::optional<std::wstring> user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
    win::Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::string buffer(size, '\0');
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return std::nullopt;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return std::nullopt;
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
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

HANDLE make_pipe(const std::wstring& name, bool first) {
    return ::CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 0, kMaxMessage, 0, nullptr);
}

Result<InstanceClaim> hand_over(const std::wstring& pipe_name,
                                const std::vector<std::string>& arguments) {
    const std::string message = encode(arguments);
    if (message.size() > kMaxMessage) return error("single instance: the arguments are too long");
    const DWORD deadline = ::GetTickCount() + kConnectWaitMs;
    for (;;) {
        win::Handle pipe(
            ::CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (pipe.valid()) {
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

struct InstanceOwner::Impl {
    win::Handle mutex;
    std::wstring pipe_name;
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
        win::Handle next(make_pipe(pipe_name, false));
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
    if (!impl || impl->thread.joinable()) return;
    impl->thread = std::thread([impl, on_arguments = std::move(on_arguments)] {
        while (::WaitForSingleObject(impl->stop.get(), 0) != WAIT_OBJECT_0 &&
               impl->serve_one(on_arguments)) {
        }
    });
}

Result<InstanceClaim> claim_instance(const std::string& name,
                                     const std::vector<std::string>& arguments) {
    const auto wide = win::widen(name);
    if (!wide || wide->find_first_of(L"\\/") != std::wstring::npos)
        return error("single instance: the instance name is not usable");
    const auto sid = user_sid();
    if (!sid) return Error{"single instance: " + win::error_text(::GetLastError())};
    auto impl = std::make_unique<InstanceOwner::Impl>();
    impl->pipe_name = L"\\\\.\\pipe\\" + *wide + L"." + *sid;
    // "Local\" is the session's namespace: another user's session has a mutex of its own.
    const std::wstring mutex_name = L"Local\\" + *wide + L".instance";
    impl->mutex = win::Handle(::CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
    if (!impl->mutex.valid()) return Error{"single instance: " + win::error_text(::GetLastError())};
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return hand_over(impl->pipe_name, arguments);
    impl->pipe = win::Handle(make_pipe(impl->pipe_name, true));
    if (!impl->pipe.valid()) return Error{"single instance: " + win::error_text(::GetLastError())};
    InstanceClaim claim;
    claim.owner = std::make_unique<InstanceOwner>(std::move(impl));
    return claim;
}

}  // namespace halvorns::platform
