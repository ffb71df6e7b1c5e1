// A time limit on every test of a test program under Wine. A test still running after its limit
// is named on standard error and the program ends with a failure: a hang then costs a minute and
// says where it was, where ctest's limit would end the program later and name nothing (the
// brief output prints nothing for tests that have not failed). The limit also covers the time
// between tests and the program's end. HALVORNS_TEST_LIMIT (seconds) sets another limit.
//
// Plain Win32 (an event and a thread of its own) rather than the C++ library's waits: the
// watchdog must not share the library's synchronisation with the code it watches.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD kDefaultLimitSeconds = 60;
constexpr UINT kHangExitCode = 3;

class Watchdog final : public ::testing::EmptyTestEventListener {
  public:
    explicit Watchdog(DWORD limit_ms) : limit_ms_(limit_ms) {
        ::InitializeCriticalSection(&lock_);
        changed_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }

    void OnTestProgramStart(const ::testing::UnitTest&) override {
        arm("the start of the tests");
        // Never joined: it ends with the process.
        if (HANDLE thread = ::CreateThread(nullptr, 0, &Watchdog::watch, this, 0, nullptr))
            ::CloseHandle(thread);
    }
    void OnTestStart(const ::testing::TestInfo& test) override {
        arm(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        arm(std::string("the time after ") + test.test_suite_name() + "." + test.name());
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { arm("the end of the program"); }

  private:
    void arm(std::string what) {
        ::EnterCriticalSection(&lock_);
        what_ = std::move(what);
        deadline_ = ::GetTickCount64() + limit_ms_;
        ::LeaveCriticalSection(&lock_);
        ::SetEvent(changed_);
    }

    static DWORD WINAPI watch(void* self) {
        auto* dog = static_cast<Watchdog*>(self);
        for (;;) {
            ::EnterCriticalSection(&dog->lock_);
            const ULONGLONG deadline = dog->deadline_;
            const std::string what = dog->what_;
            ::LeaveCriticalSection(&dog->lock_);
            const ULONGLONG now = ::GetTickCount64();
            if (now >= deadline) {
                std::fflush(stdout);
                std::fprintf(stderr,
                             "\n[watchdog] %s did not end within %lu s; ending the test program\n",
                             what.c_str(), dog->limit_ms_ / 1000);
                std::fflush(stderr);
                ::TerminateProcess(::GetCurrentProcess(), kHangExitCode);
            }
            ::WaitForSingleObject(dog->changed_, static_cast<DWORD>(deadline - now));
        }
    }

    const DWORD limit_ms_;
    CRITICAL_SECTION lock_;
    HANDLE changed_;
    std::string what_;
    ULONGLONG deadline_ = 0;
};

DWORD limit_ms() {
    const char* text = std::getenv("HALVORNS_TEST_LIMIT");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return static_cast<DWORD>(seconds > 0 ? seconds : kDefaultLimitSeconds) * 1000;
}

// Registered before main: the listener list outlives every test, and gtest owns the listener.
[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(limit_ms()));
    return true;
}();

}  // namespace
