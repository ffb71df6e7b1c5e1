// One instance per user: the first claim owns the name, later ones hand their arguments over,
// within one process and from another process.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/single_instance.h"
#include "wide.h"

namespace halvorns::platform {
namespace {

// The process id keeps two test runs at the same time from claiming each other's names, and `what`
// keeps the tests of one run apart.
std::string unique_name(const char* what) {
    return std::string("com.halvorns.test.") + what + "." + std::to_string(::GetCurrentProcessId());
}

// Collects what the listener is handed. `add` and `wait_for` lock the mutex, but the tests read
// `starts` directly afterwards, which relies on no further hand-over being under way by then.
struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> starts;

    void add(std::vector<std::string> args) {
        std::lock_guard lock(mutex);
        starts.push_back(std::move(args));
        cv.notify_all();
    }
    // Counts starts that came before the call too, so a hand-over that beats the wait is not
    // missed. False after 20 seconds with fewer than `n`.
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
    // Quotes keep an argument with spaces whole. Nothing is escaped, so arguments must not contain
    // a quote or end in a backslash.
    for (const std::wstring& arg : args) line += L" \"" + arg + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &si, &pi)) {
        // 100 and 101 lie outside the statuses the tests expect (0 and 2), so a failed launch
        // cannot pass for a result.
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

    // An empty list, an empty string, non-ASCII text and a long argument must each arrive with
    // their boundaries intact.
    const std::vector<std::vector<std::string>> later = {
        {"C:\\Program Files\\Halvorns\\halvorns.exe", "halvorns://auth/callback?code=1&state=2"},
        {},
        {"", "with space", "ünïcødé ✓", std::string(3000, 'x')},
    };
    for (const auto& args : later) {
        auto claim = claim_instance(name, args);
        ASSERT_TRUE(claim) << claim.error();
        // Handing over is a success without an owner, not an error.
        EXPECT_FALSE(claim->owner);
    }
    ASSERT_TRUE(received.wait_for(later.size()));
    // Also checks the order of arrival, and that the owner's own "first" is not delivered to it.
    EXPECT_EQ(received.starts, later);
}

TEST(SingleInstance, AnotherProcessHandsOverAndEnds) {
    const std::string name = unique_name("process");
    auto first = claim_instance(name, {});
    ASSERT_TRUE(first && first->owner);
    Received received;
    first->owner->listen([&](std::vector<std::string> args) { received.add(std::move(args)); });
    EXPECT_EQ(second_launch({windows::widen(name), L"halvorns://auth/callback?code=9", L"ü"}), 0u);
    ASSERT_TRUE(received.wait_for(1));
    // The name given first on the command line is not among the arguments handed over.
    EXPECT_EQ(received.starts[0],
              (std::vector<std::string>{"halvorns://auth/callback?code=9", "ü"}));

    // Once the first instance is gone, the next start is the first instance itself.
    first->owner.reset();
    // Status 0 above meant handed over; 2 means the fixture became the owner, which needs the
    // reset first.
    EXPECT_EQ(second_launch({windows::widen(name)}), 2u);
}

TEST(SingleInstance, RefusesANameThatCouldLeaveItsNamespace) {
    // The claim itself must fail: a mere hand-over would still be a true result.
    EXPECT_FALSE(claim_instance("a\\b", {}));
    EXPECT_FALSE(claim_instance("a/b", {}));
}

}  // namespace
}  // namespace halvorns::platform
