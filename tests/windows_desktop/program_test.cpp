// halvorns.exe itself where no WebView2 runtime is installed (as under Wine): the person is told
// why it cannot start, the log has the launch line and the panic line, and the program ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/single_instance.h"
#include "support.h"
#include "wide.h"

namespace halvorns::windows::testing {
namespace {

std::filesystem::path beside_tests(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / name;
}

std::wstring dialog_text(HWND dialog) {
    std::wstring all;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t text[1024] = {};
            ::GetWindowTextW(child, text, 1024);
            *reinterpret_cast<std::wstring*>(data) += std::wstring(text) + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

TEST(Program, WithoutAWebViewRuntimeItSaysWhyAndEnds) {
    TempFolder local;
    // The child's own log folder: its environment is ours with LOCALAPPDATA replaced.
    std::wstring environment;
    for (const wchar_t* p = ::GetEnvironmentStringsW(); *p; p += wcslen(p) + 1) {
        if (_wcsnicmp(p, L"LOCALAPPDATA=", 13) != 0) environment += std::wstring(p) + L'\0';
    }
    environment += L"LOCALAPPDATA=" + local.path().wstring() + L'\0';
    environment += L'\0';
    std::wstring line = L"\"" + beside_tests(L"halvorns.exe").wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                                 CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &si,
                                 &pi));
    HWND dialog = nullptr;
    ASSERT_TRUE(pump_until([&] {
        dialog = ::FindWindowW(L"#32770", L"Halvorns");
        return dialog != nullptr;
    }));
    pump_for(std::chrono::milliseconds(200));
    EXPECT_NE(dialog_text(dialog).find(
                  L"error while building the Halvorns desktop app: error encountered during "
                  L"setup hook: the web view could not start: the Microsoft Edge WebView2 "
                  L"Runtime is not installed"),
              std::wstring::npos)
        << narrow(dialog_text(dialog));
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 1u);

    std::ifstream in(local.path() / L"Halvorns" / L"Logs" / L"shell.log", std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    const std::string text = log.str();
    EXPECT_EQ(text.rfind("launch v0.9.13 -> ", 0), 0u) << text;
    EXPECT_NE(text.find("PANIC v0.9.13 at "), std::string::npos) << text;
    EXPECT_NE(text.find(": error while building the Halvorns desktop app: error encountered "
                        "during setup hook: the web view could not start: the Microsoft Edge "
                        "WebView2 Runtime is not installed\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("main window created"), std::string::npos) << text;
}

// A start while another instance runs: the program hands its arguments over and ends at once,
// with no window and no dialog of its own.
TEST(Program, ASecondStartHandsItsArgumentsToTheRunningOne) {
    auto first = platform::claim_instance("com.halvorns.desktop", {});
    ASSERT_TRUE(first && first->owner) << "another instance of the program is running";
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> received;
    first->owner->listen([&](std::vector<std::string> args) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(args));
        cv.notify_all();
    });
    const std::wstring program = beside_tests(L"halvorns.exe").wstring();
    std::wstring line = L"\"" + program + L"\" \"halvorns://auth/callback?code=1&state=2\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi));
    ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !received.empty(); }));
    ASSERT_EQ(received[0].size(), 2u);
    EXPECT_EQ(received[0][1], "halvorns://auth/callback?code=1&state=2");
    EXPECT_EQ(std::filesystem::path(received[0][0]).filename(), "halvorns.exe");
}

}  // namespace
}  // namespace halvorns::windows::testing
