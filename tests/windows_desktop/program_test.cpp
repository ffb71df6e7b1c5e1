// halvorns.exe itself where no WebView2 runtime is installed (as under Wine): the person is told
// why it cannot start, the log has the launch line and the panic line, and the program ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/self_update.h"
#include "platform/single_instance.h"
#include "support.h"
#include "support/files.h"
#include "wide.h"

namespace halvorns::windows::testing {
namespace {

using halvorns::testing::read_text;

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

// Starts `line` with LOCALAPPDATA pointing into `local`, so that the program's log is its own,
// and with the variables `extra` ("NAME=value") besides.
PROCESS_INFORMATION start_with_local_data(std::wstring line, const std::filesystem::path& local,
                                          const std::vector<std::wstring>& extra = {}) {
    std::wstring environment;
    for (const wchar_t* p = ::GetEnvironmentStringsW(); *p; p += wcslen(p) + 1) {
        if (_wcsnicmp(p, L"LOCALAPPDATA=", 13) != 0) environment += std::wstring(p) + L'\0';
    }
    environment += L"LOCALAPPDATA=" + local.wstring() + L'\0';
    for (const std::wstring& variable : extra) environment += variable + L'\0';
    environment += L'\0';
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          environment.data(), nullptr, &si, &pi))
        return PROCESS_INFORMATION{};
    return pi;
}

// The exit code of a process that ends within 20 seconds; nullopt when it does not.
std::optional<DWORD> wait_for_exit(PROCESS_INFORMATION& pi) {
    std::optional<DWORD> code;
    if (::WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0) {
        DWORD value = 0;
        ::GetExitCodeProcess(pi.hProcess, &value);
        code = value;
    } else {
        ::TerminateProcess(pi.hProcess, 9);
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code;
}

// The message box the program shows before it ends, found on the screen; nullptr when none
// shows within the wait.
HWND program_dialog() {
    HWND dialog = nullptr;
    pump_until([&] {
        dialog = ::FindWindowW(L"#32770", L"Halvorns");
        return dialog != nullptr;
    });
    pump_for(std::chrono::milliseconds(200));
    return dialog;
}

TEST(Program, WithoutAWebViewRuntimeItSaysWhatToInstallAndEnds) {
    TempFolder local;
    // The program's log goes to a folder of its own.
    PROCESS_INFORMATION pi = start_with_local_data(
        L"\"" + beside_tests(L"halvorns.exe").wstring() + L"\"", local.path());
    ASSERT_TRUE(pi.hProcess);
    HWND dialog = program_dialog();
    if (!dialog) wait_for_exit(pi);
    ASSERT_TRUE(dialog);
    const std::wstring shown = dialog_text(dialog);
    for (const wchar_t* part : {L"The Microsoft Edge WebView2 Runtime is not installed.",
                                L"Install the Evergreen WebView2 Runtime from Microsoft",
                                L"https://developer.microsoft.com/microsoft-edge/webview2/",
                                L"Open the download page now?"})
        EXPECT_NE(shown.find(part), std::wstring::npos) << narrow(shown);
    // "No": nothing is opened, and the program ends.
    ::PostMessageW(dialog, WM_COMMAND, IDNO, 0);
    EXPECT_EQ(wait_for_exit(pi), 1u);

    const std::string text = read_text(local.path() / L"Halvorns" / L"Logs" / L"shell.log");
    EXPECT_EQ(text.rfind("launch v0.9.13 -> ", 0), 0u) << text;
    EXPECT_NE(text.find("PANIC v0.9.13 at "), std::string::npos) << text;
    EXPECT_NE(text.find(": error while building the Halvorns desktop app: error encountered "
                        "during setup hook: the web view could not start: the Microsoft Edge "
                        "WebView2 Runtime is not installed\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("main window created"), std::string::npos) << text;
}

// A fixed-version runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is loaded and started as
// one: its entry point gets the fixed-version runtime type and the program's profile folder.
// The stand-in refuses to start, and the program says so.
TEST(Program, StartsAFixedVersionRuntimeNamedByTheVariable) {
    TempFolder local;
    TempFolder runtime;
    const auto library = runtime.path() / L"EBWebView" / L"x64";
    std::filesystem::create_directories(library);
    std::filesystem::copy_file(beside_tests(L"fake_runtime.dll"),
                               library / L"EmbeddedBrowserWebView.dll");
    const auto record = local.path() / L"runtime-call.txt";
    PROCESS_INFORMATION pi =
        start_with_local_data(L"\"" + beside_tests(L"halvorns.exe").wstring() + L"\"", local.path(),
                              {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=" + runtime.path().wstring(),
                               L"HALVORNS_FAKE_RUNTIME_RECORD=" + record.wstring()});
    ASSERT_TRUE(pi.hProcess);
    HWND dialog = program_dialog();
    if (!dialog) wait_for_exit(pi);
    ASSERT_TRUE(dialog);
    EXPECT_NE(dialog_text(dialog).find(
                  L"error while building the Halvorns desktop app: error encountered during "
                  L"setup hook: the web view could not start: the WebView2 environment could "
                  L"not be created: "),
              std::wstring::npos)
        << narrow(dialog_text(dialog));
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(wait_for_exit(pi), 1u);
    // The profile lives under the user's local application data (the known folder, which
    // LOCALAPPDATA does not move).
    std::string call = read_text(record);
    std::erase(call, '\r');
    EXPECT_EQ(call.rfind("1 1 ", 0), 0u) << call;
    EXPECT_TRUE(call.ends_with("\\com.halvorns.desktop\\EBWebView\n")) << call;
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

// An update while the program runs: its file is set aside, the new program takes its name, and
// the running process goes on undisturbed; the next start runs the new program, and the next
// update clears the file set aside once nothing runs it.
TEST(Program, AnUpdateSetsTheRunningProgramAsideAndTheNextStartRunsTheNewOne) {
    TempFolder folder;
    TempFolder local;
    const std::filesystem::path installed = folder.path() / L"halvorns.exe";
    const std::filesystem::path aside = folder.path() / L"halvorns.exe.old";
    std::filesystem::copy_file(beside_tests(L"halvorns.exe"), installed);
    const std::string old_program = read_text(installed);
    // The new version: a small program of our own that tells itself apart by its exit code.
    const std::string new_program = read_text(beside_tests(L"halvorns_second_launch.exe"));
    ASSERT_FALSE(new_program.empty());

    // Without a web-view runtime the program stays up, showing why, until the person answers.
    PROCESS_INFORMATION running =
        start_with_local_data(L"\"" + installed.wstring() + L"\"", local.path());
    ASSERT_TRUE(running.hProcess);
    HWND dialog = nullptr;
    const bool shown = pump_until([&] {
        dialog = ::FindWindowW(L"#32770", L"Halvorns");
        return dialog != nullptr;
    });
    if (!shown) wait_for_exit(running);
    ASSERT_TRUE(shown);

    const Status swapped = platform::replace_program_file(installed, new_program);
    EXPECT_TRUE(swapped) << (swapped ? std::string() : swapped.error());
    EXPECT_EQ(read_text(installed), new_program);
    EXPECT_EQ(read_text(aside), old_program);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / L".halvorns.exe.update"));

    // The running program never noticed: it answers and ends as it always does.
    EXPECT_TRUE(::IsWindow(dialog));
    ::PostMessageW(dialog, WM_COMMAND, IDNO, 0);
    EXPECT_EQ(wait_for_exit(running), 1u);

    // The next start is the new program (it became the first instance of its name: 2).
    PROCESS_INFORMATION next =
        start_with_local_data(L"\"" + installed.wstring() + L"\" halvorns-update-test-" +
                                  std::to_wstring(::GetCurrentProcessId()),
                              local.path());
    ASSERT_TRUE(next.hProcess);
    EXPECT_EQ(wait_for_exit(next), 2u);

    ASSERT_TRUE(platform::replace_program_file(installed, old_program));
    EXPECT_EQ(read_text(installed), old_program);
    EXPECT_FALSE(std::filesystem::exists(aside));
}

}  // namespace
}  // namespace halvorns::windows::testing
