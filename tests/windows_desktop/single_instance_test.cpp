// One instance per user: the first claim owns the name, later ones hand their arguments over,
// within one process and from another process.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/single_instance.h"
#include "wide.h"

namespace halvorns::platform {
namespace {

// The process id keeps two test runs on one machine from claiming the same name, and `what` keeps
// the tests of one run apart, as in "com.halvorns.test.process.1234".
std::string unique_name(const char* what) {
    return std::string("com.halvorns.test.") + what + "." + std::to_string(::GetCurrentProcessId());
}

// Gathers the argument lists a listener is given, in order of arrival. The mutex lets the
// listener's callback add from one thread while the test waits on another.
struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> starts;

    void add(std::vector<std::string> args) {
        std::lock_guard lock(mutex);
        starts.push_back(std::move(args));
        cv.notify_all();
    }
    // `n` counts from the start, not from this call: lists that came before the wait count too, so
    // there is no race with an early hand-over. False after 20 seconds.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return starts.size() >= n; });
    }
};

std::filesystem::path beside_tests(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / name;
}

// Runs the second-launch fixture with `args` and answers its exit status.
DWORD second_launch(const std::vector<std::wstring>& args) {
    std::wstring line = L"\"" + beside_tests(L"halvorns_second_launch.exe").wstring() + L"\"";
    // Quotes keep spaces inside one argument, but nothing is escaped: an argument must not contain
    // a quote or end in a backslash.
    for (const std::wstring& arg : args) line += L" \"" + arg + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &si, &pi)) {
        // 100 (not started), 101 (no status to read) and Windows' own 259 (still running after the
        // wait) all differ from the 0 and 2 the tests expect, so each of them fails the check.
        return 100;
    }
    ::WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 101;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code;
}

TEST(SingleInstance, LaterClaimsHandTheirArgumentsToTheFirst) {
    const std::string name = unique_name("inprocess");
    auto first = claim_instance(name, {"first"});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->owner);
    Received received;
    first->owner->listen([&](std::vector<std::string> args) { received.add(std::move(args)); });

    // Shapes that a careless encoding would lose: an empty list as against a list holding an empty
    // string, spaces, non-ASCII text, and one argument of 3000 characters.
    const std::vector<std::vector<std::string>> later = {
        {"C:\\Program Files\\Halvorns\\halvorns.exe", "halvorns://auth/callback?code=1&state=2"},
        {},
        {"", "with space", "ünïcødé ✓", std::string(3000, 'x')},
    };
    for (const auto& args : later) {
        auto claim = claim_instance(name, args);
        ASSERT_TRUE(claim) << claim.error();
        // A claim that handed its arguments over still succeeds; the missing owner is what tells
        // it from a first start.
        EXPECT_FALSE(claim->owner);
    }
    ASSERT_TRUE(received.wait_for(later.size()));
    // The whole list is compared, so a duplicate, a changed order or the first claim's own "first"
    // turning up would fail here.
    EXPECT_EQ(received.starts, later);
}

TEST(SingleInstance, AnotherProcessHandsOverAndEnds) {
    const std::string name = unique_name("process");
    auto first = claim_instance(name, {});
    ASSERT_TRUE(first && first->owner);
    Received received;
    first->owner->listen([&](std::vector<std::string> args) { received.add(std::move(args)); });
    // The fixture's first argument is the name to claim; what it hands over is the rest, without
    // the name or its own path. Status 0 means handed over.
    EXPECT_EQ(second_launch({*win::widen(name), L"halvorns://auth/callback?code=9", L"ü"}), 0u);
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.starts[0],
              (std::vector<std::string>{"halvorns://auth/callback?code=9", "ü"}));

    // Once the first instance is gone, the next start is the first instance itself.
    first->owner.reset();
    // Status 2 is the fixture's answer when it became the first instance.
    EXPECT_EQ(second_launch({*win::widen(name)}), 2u);
}

// The user this test runs as, in text form.
std::wstring user_sid() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    // Holds the TOKEN_USER and, behind it, the SID that its pointer refers to, so it must outlive
    // the conversion to text.
    char buffer[512];
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    ::CloseHandle(token);
    wchar_t* text = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    // Copied before the system's buffer is freed; empty when the conversion failed.
    std::wstring sid = text ? text : L"";
    ::LocalFree(text);
    return sid;
}

// A name taken before the program starts, as another user of the machine could: the instance's
// mutex or its channel, owned by someone else (the administrators' group stands in for another
// user) and open to everyone.
class Squatter {
  public:
    enum class Takes { mutex, channel };

    // Both names must match the ones claim_instance builds, or the claim would meet no obstacle.
    // Giving an object to the administrators' group needs a token that may assign that owner;
    // without one the creation fails and made() is false.
    Squatter(Takes what, const std::string& name) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"O:BAD:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        if (what == Takes::mutex) {
            handle_ = ::CreateMutexW(&attributes, FALSE,
                                     (L"Local\\" + *win::widen(name) + L".instance").c_str());
        } else {
            const std::wstring pipe = L"\\\\.\\pipe\\" + *win::widen(name) + L"." + user_sid();
            // Overlapped, so that the connect below stays pending instead of holding up the
            // constructor until a client comes.
            handle_ = ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 0, 65536, 0,
                                         &attributes);
            connected_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            wait_.hEvent = connected_;
            if (made()) ::ConnectNamedPipe(handle_, &wait_);
        }
        ::LocalFree(descriptor);
    }
    // A copy would close the handles twice, and the pending connect keeps the address of this
    // object's `wait_`.
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;
    ~Squatter() {
        if (connected_) {
            // The pending connect still refers to `wait_` and its event, so it is cancelled before
            // they go.
            if (made()) ::CancelIoEx(handle_, &wait_);
            ::CloseHandle(connected_);
        }
        if (made()) ::CloseHandle(handle_);
    }

    // CreateMutexW reports failure with null, CreateNamedPipeW with INVALID_HANDLE_VALUE.
    bool made() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    // Whether a start wrote anything to the channel.
    bool received() const {
        DWORD available = 0;
        // Peeking takes nothing out of the pipe. It fails when no client has connected, which
        // counts as nothing received.
        return ::PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr) && available > 0;
    }

  private:
    HANDLE handle_ = nullptr;
    // Stays null when the mutex is taken, so the destructor then has no connect to cancel.
    HANDLE connected_ = nullptr;
    OVERLAPPED wait_{};
};

TEST(SingleInstance, ANameAnotherUserTookFirstLeavesTheStartOnItsOwn) {
    {
        const std::string name = unique_name("mutex-taken");
        Squatter squatter(Squatter::Takes::mutex, name);
        ASSERT_TRUE(squatter.made());
        auto claim = claim_instance(name, {"halvorns://auth/callback?code=1"});
        ASSERT_TRUE(claim) << claim.error();
        ASSERT_TRUE(claim->owner);
        EXPECT_EQ(claim->alone_because, "another user holds the instance's name");
    }
    {
        // The first start cannot make its channel: it runs all the same, and a later start
        // hands nothing to the stranger who holds the channel.
        const std::string name = unique_name("channel-taken");
        // The mutex name stays free, so the first start still becomes the instance and fails at
        // the channel alone.
        Squatter squatter(Squatter::Takes::channel, name);
        ASSERT_TRUE(squatter.made());
        auto first = claim_instance(name, {});
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(first->owner);
        EXPECT_TRUE(first->alone_because.starts_with(
            "another program holds the name of the instance's channel"))
            << first->alone_because;
        // `first` is still alive, so this start finds the name held by its own user and goes on to
        // the channel, where the foreign owner stops it before it writes.
        auto later = claim_instance(name, {"halvorns://auth/callback?code=1"});
        ASSERT_TRUE(later) << later.error();
        ASSERT_TRUE(later->owner);
        EXPECT_EQ(later->alone_because, "the running instance's channel belongs to another user");
        EXPECT_FALSE(squatter.received());
    }
}

// A backslash separates the namespace from the name in "Local\name". Here the claim itself is an
// error, unlike a name already taken, where the start goes on alone.
TEST(SingleInstance, RefusesANameThatCouldLeaveItsNamespace) {
    EXPECT_FALSE(claim_instance("a\\b", {}));
    EXPECT_FALSE(claim_instance("a/b", {}));
}

}  // namespace
}  // namespace halvorns::platform
