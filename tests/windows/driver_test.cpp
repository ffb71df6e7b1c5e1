// halvorns-driver.exe speaks the same JSON lines under Windows (Wine in CI), with the folders the
// user's variables name: a start-up, one command and the end of input.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
    return win::narrow(p.native());
}

TEST(WindowsDriver, StartsAnswersAndLogsUnderTheUsersLocalAppData) {
    // The process id and tick count keep runs from sharing a folder.
    const fs::path home =
        temp_folder() / (L"halvorns-driver-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                         std::to_wstring(::GetTickCount64()));
    fs::create_directories(home / L"Local");
    fs::create_directories(home / L"Roaming");
    SpawnRequest r;
    r.program = utf8(current_executable()->parent_path() / L"halvorns-driver.exe");
    r.arguments = {"--app-url", "https://app.example"};
    // The driver sees these variables alone, so its files land under the temporary home and
    // nothing comes from the real user's folders. SystemRoot must be set here because it is
    // dereferenced unchecked; a missing PATH becomes empty.
    r.environment =
        EnvChanges::exactly({{"SystemRoot", win::narrow(*win::env_wide(L"SystemRoot"))},
                             {"PATH", win::narrow(win::env_wide(L"PATH").value_or(L""))},
                             {"TEMP", utf8(home)},
                             {"TMP", utf8(home)},
                             {"USERPROFILE", utf8(home)},
                             {"LOCALAPPDATA", utf8(home / L"Local")},
                             {"APPDATA", utf8(home / L"Roaming")},
                             {"COMPUTERNAME", "DESK-42"}});
    r.pipe_stdin = true;
    auto driver = spawn(r);
    ASSERT_TRUE(driver) << driver.error();
    ASSERT_TRUE(
        driver->stdin_pipe().write_all("{\"id\":1,\"cmd\":\"remote_access_state\",\"args\":{}}\n"));
    // Closing the pipe is the end of input, on which the driver is expected to leave by itself
    // with code 0 before the deadline.
    driver->stdin_pipe().close();
    auto got = driver->collect(std::chrono::steady_clock::now() + 120s);
    EXPECT_EQ(got.exit_code, 0) << got.err;

    std::vector<Json> lines;
    std::size_t start = 0;
    // Takes only text that ends in a newline. For "a\nb\n" the newlines are found at 1 and 3,
    // giving "a" and "b"; the search from 4 finds nothing and stops.
    for (std::size_t nl; (nl = got.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(Json::parse(got.out.substr(start, nl - start)));
    // Stops the test before lines[0] and lines[1] are read if either is absent. An extra line on
    // standard output fails too, so log text must not go there.
    ASSERT_EQ(lines.size(), 2u) << got.out;
    EXPECT_EQ(lines[0], (Json{{"ready", true}}));
    EXPECT_EQ(lines[1]["id"], 1);
    const Json& state = lines[1]["ok"];
    EXPECT_EQ(state["platform"], "windows");
    // This is the COMPUTERNAME handed over above, not the name of the machine running the test.
    EXPECT_EQ(state["computerName"], "DESK-42");
    EXPECT_EQ(state["on"], false);

    // Read only after collect has returned, when the driver has finished writing.
    auto log = read_file(home / L"Local" / L"Halvorns" / L"Logs" / L"shell.log");
    ASSERT_TRUE(log) << "no shell log under LOCALAPPDATA";
    EXPECT_FALSE(log->empty());
    // The error_code form keeps a failed removal from throwing and failing the test.
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
}  // namespace halvorns::platform
