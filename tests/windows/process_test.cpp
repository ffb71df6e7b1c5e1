// Child processes on Windows with a real child program (tests/windows/fixture/child.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dirs.h"
#include "platform/process.h"
#include "platform/process_usage.h"
#include "platform/program_paths.h"
#include "platform/windows/win.h"
#include "support/driver_client.h"
#include "support/fake_program.h"

namespace halvorns::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string child_program() {
    return win::narrow(
        (current_executable()->parent_path() / L"halvorns_windows_child.exe").native());
}

SpawnRequest request(std::vector<std::string> arguments) {
    SpawnRequest r;
    r.program = child_program();
    r.arguments = std::move(arguments);
    return r;
}

// The request as a run's: a guarded tree with its standard input piped.
SpawnRequest guarded(SpawnRequest r) {
    r.tree = Tree::guarded;
    r.pipe_stdin = true;
    return r;
}

Child::Collected run(const SpawnRequest& r) {
    auto child = spawn(r);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) return {};
    return child->collect(std::chrono::steady_clock::now() + 60s);
}

std::string hex(const std::string& text) {
    std::string out;
    char byte[3];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, "%02x", c);
        out += byte;
    }
    return out;
}

bool running_now(DWORD pid) {
    win::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process.valid() && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Ending a job's processes is asynchronous; they are gone soon after.
bool ends_soon(DWORD pid) {
    win::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return !process.valid() || ::WaitForSingleObject(process.get(), 10'000) == WAIT_OBJECT_0;
}

TEST(WindowsProcess, TheChildsCRuntimeReadsEveryArgumentBackExactly) {
    const std::vector<std::string> arguments = {"",
                                                "two words",
                                                "say \"hi\"",
                                                "trailing\\",
                                                "a b\\",
                                                "\\\\\"",
                                                "caf\xc3\xa9 \xe2\x9c\x93",
                                                "%PATH% ^& |",
                                                "\t"};
    std::vector<std::string> all = {"args"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto got = run(request(all));
    std::string expected;
    for (const auto& a : arguments) expected += hex(a) + "\n";
    EXPECT_EQ(got.out, expected);
    EXPECT_EQ(got.exit_code, 0);
}

TEST(WindowsProcess, ExitCodesStreamsAndTheNullDeviceAsStandardInput) {
    auto exited = run(request({"exit", "42"}));
    EXPECT_EQ(exited.exit_code, 42);
    auto streams = run(request({"streams"}));
    EXPECT_EQ(streams.out, "out");
    EXPECT_EQ(streams.err, "err");
    auto input = run(request({"stdin"}));  // the null device: at its end at once
    EXPECT_EQ(input.out, "");
    EXPECT_EQ(input.exit_code, 0);
}

TEST(WindowsProcess, EnvironmentAndFolderAreTheRequestsOwn) {
    auto r = request({"env", "HALVORNS_A", "HALVORNS_GONE"});
    r.environment = EnvChanges::exactly({{"SystemRoot", win::narrow(*win::env_wide(L"SystemRoot"))},
                                         {"HALVORNS_A", "caf\xc3\xa9"}});
    ::SetEnvironmentVariableW(L"HALVORNS_GONE", L"here");
    EXPECT_EQ(run(r).out, "HALVORNS_A=caf\xc3\xa9\nHALVORNS_GONE unset\n");
    ::SetEnvironmentVariableW(L"HALVORNS_GONE", nullptr);

    auto f = request({"folder"});
    const std::string folder = win::narrow(temp_folder().native());
    f.working_folder = folder;
    EXPECT_EQ(run(f).out, folder + "\n");
}

TEST(WindowsProcess, AChildsPathHoldsOnlyFullEntries) {
    // Entries read against the current drive or folder go; drive roots, quoted ones and
    // network roots stay, in their order, whatever the case of the variable's name.
    const auto old_path = win::env_wide(L"PATH");
    ::SetEnvironmentVariableW(L"Path",
                              L"C:\\windows;.;;bin;\\rooted;C:rel;\"C:\\quoted dir\";"
                              L"\\\\server\\share;D:/x;.\\tools");
    const std::string kept = "PATH=C:\\windows;\"C:\\quoted dir\";\\\\server\\share;D:/x\n";
    EXPECT_EQ(run(request({"env", "PATH"})).out, kept);
    auto changed = request({"env", "PATH", "HALVORNS_A"});
    changed.environment.set("HALVORNS_A", "a");
    EXPECT_EQ(run(changed).out, kept + "HALVORNS_A=a\n");
    ::SetEnvironmentVariableW(L"PATH", L".;bin");
    EXPECT_EQ(run(request({"env", "PATH"})).out, "PATH unset\n");
    ::SetEnvironmentVariableW(L"PATH", old_path ? old_path->c_str() : nullptr);

    EXPECT_EQ(child_environment({{"Path", "C:\\a;x;\\\\?\\C:\\b"}, {"MYPATH", "x"}}, {}),
              (Variables{{"Path", "C:\\a;\\\\?\\C:\\b"}, {"MYPATH", "x"}}));
}

TEST(WindowsProcess, StandardInputPipeReachesTheChild) {
    auto r = request({"stdin"});
    r.pipe_stdin = true;
    auto child = spawn(r);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->stdin_pipe().write_all("line one\nline two\n"));
    child->stdin_pipe().close();
    auto got = child->collect(std::chrono::steady_clock::now() + 60s);
    EXPECT_EQ(got.out, "line one\nline two\n");
}

bool is_open(HANDLE h) {
    DWORD flags = 0;
    return ::GetHandleInformation(h, &flags) != 0;
}

// An owner that was moved from holds nothing: closing it must not close the handle a second
// time, which by then may be another one the system handed out under the same value.
TEST(WindowsHandles, AMovedOwnerClosesItsHandleOnlyOnceAndNoneIsNeverClosed) {
    HANDLE raw = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        win::Handle first(raw);
        win::Handle kept(std::move(first));
        { win::Handle gone(std::move(first)); }
        first.reset();
        EXPECT_TRUE(is_open(raw));
        first = std::move(kept);
        kept = win::Handle();
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    raw = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        Fd first(raw);
        Fd kept(std::move(first));
        { Fd gone(std::move(first)); }
        first.close();
        EXPECT_TRUE(is_open(raw));
        first = std::move(kept);
        kept = Fd();
        EXPECT_TRUE(is_open(raw));
        EXPECT_EQ(first.get(), raw);
    }
    EXPECT_FALSE(is_open(raw));

    // What a failed open answers is no handle at all, not one to read from or close.
    for (HANDLE none : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        EXPECT_FALSE(win::Handle(none).valid());
        Fd fd(none);
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(fd.get(), nullptr);
    }
}

// The shell's ends of a child's pipes are closed with the Child, unless taken from it first, as a
// run takes them: those stay open for as long as their new owner keeps them.
TEST(WindowsHandles, AChildsPipesCloseWithItUnlessTakenFromIt) {
    std::vector<HANDLE> ends;
    HANDLE taken = nullptr;
    {
        Fd out;
        {
            auto r = request({"stdin"});
            r.pipe_stdin = true;
            auto child = spawn(r);
            ASSERT_TRUE(child) << child.error();
            ends = {child->stdin_pipe().get(), child->stderr_pipe().get()};
            for (HANDLE h : ends) EXPECT_TRUE(is_open(h));
            out = std::move(child->stdout_pipe());
            taken = out.get();
            EXPECT_FALSE(child->stdout_pipe().valid());
        }
        for (HANDLE h : ends) EXPECT_FALSE(is_open(h));
        EXPECT_TRUE(is_open(taken));
        char c;
        EXPECT_EQ(out.read(&c, 1), 0);  // the child's tree is gone with it: the end of its output
    }
    EXPECT_FALSE(is_open(taken));
}

TEST(WindowsProcess, MissingProgramIsAnErrorNotAChild) {
    auto r = request({});
    r.program = "C:\\no\\such\\program.exe";
    auto missing = spawn(r);
    ASSERT_FALSE(missing);
    // The system's answer, with the call that gave it kept beside it.
    EXPECT_EQ(missing.error_code().value(), ERROR_PATH_NOT_FOUND) << missing.error();
    EXPECT_EQ(missing.error_call(), "CreateProcessW");
    r.program = "halvorns-no-such-program";
    EXPECT_FALSE(spawn(r));
}

TEST(WindowsProcess, BareNamesAreFoundInAbsolutePathEntriesOnlyNeverTheCurrentFolder) {
    const fs::path folder = current_executable()->parent_path();
    wchar_t saved[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
    const auto old_path = win::env_wide(L"PATH");
    auto r = request({"exit", "5"});
    ::SetEnvironmentVariableW(L"PATH", L".;bin");
    // The child program sits in the current folder only.
    EXPECT_EQ(find_program("halvorns_windows_child"), std::nullopt);
    ::SetEnvironmentVariableW(L"PATH", (L"C:\\nowhere;" + folder.native()).c_str());
    auto found = find_program("halvorns_windows_child");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, win::narrow((folder / L"halvorns_windows_child.exe").native()));
    r.program = *found;
    EXPECT_EQ(run(r).exit_code, 5);
    ::SetEnvironmentVariableW(L"PATH", old_path ? old_path->c_str() : nullptr);
    ::SetCurrentDirectoryW(saved);
}

// Windows looks variables up without letter case, so a removal must take every spelling of the
// name: "git_dir" is GIT_DIR to git, "Anthropic_Api_Key" is ANTHROPIC_API_KEY to a harness.
TEST(WindowsProcess, ChangesReachEveryLetterCaseOfTheirName) {
    const std::vector<std::pair<const wchar_t*, const wchar_t*>> user = {
        {L"git_dir", L"C:\\elsewhere\\.git"},
        {L"Git_Config_Global", L"C:\\elsewhere\\gitconfig"},
        {L"Anthropic_Api_Key", L"key"},
        {L"halvorns_a", L"old"}};
    for (const auto& [name, value] : user) ::SetEnvironmentVariableW(name, value);
    auto r = request({"env", "GIT_DIR", "GIT_CONFIG_GLOBAL", "ANTHROPIC_API_KEY", "HALVORNS_A"});
    r.environment.remove("GIT_DIR")
        .remove_prefix("GIT_")
        .remove("ANTHROPIC_API_KEY")
        .set("HALVORNS_A", "new");
    EXPECT_EQ(run(r).out,
              "GIT_DIR unset\nGIT_CONFIG_GLOBAL unset\nANTHROPIC_API_KEY unset\nHALVORNS_A=new\n");
    for (const auto& [name, value] : user) ::SetEnvironmentVariableW(name, nullptr);

    EXPECT_TRUE(same_variable_name("Path", "PATH"));
    EXPECT_TRUE(variable_name_has_prefix("git_exec_path", "GIT_"));
    EXPECT_FALSE(same_variable_name("GIT_DIR", "GIT_DIRS"));
    EXPECT_FALSE(variable_name_has_prefix("GI", "GIT_"));
}

TEST(WindowsProcess, TheDeadlineKillsTheWholeTree) {
    auto child = spawn(request({"grandchild"}));
    ASSERT_TRUE(child) << child.error();
    // The grandchild's id comes first; read it before the deadline passes.
    std::string line;
    char c;
    while (child->stdout_pipe().read(&c, 1) == 1 && c != '\n') line += c;
    const DWORD grandchild = static_cast<DWORD>(std::stoul(line));
    EXPECT_TRUE(running_now(grandchild));
    auto got = child->collect(std::chrono::steady_clock::now() + 1s);
    EXPECT_FALSE(got.exit_code);
    EXPECT_TRUE(ends_soon(grandchild));
}

TEST(WindowsProcessUsage, CountsTheWholeTreeAndTheProcessorTimeItGains) {
    auto tree = spawn(request({"grandchild"}));
    ASSERT_TRUE(tree) << tree.error();
    std::string line;
    char c;
    while (tree->stdout_pipe().read(&c, 1) == 1 && c != '\n') line += c;
    auto usage = process_group_usage(tree->pid());
    ASSERT_TRUE(usage);
    // The child and the grandchild it started, and the console host Windows gives a console
    // program started without a window (a child of it, too).
    EXPECT_GE(usage->processes, 2);
    EXPECT_FALSE(usage->busy);  // not shown by Windows; see process_usage.cpp
    tree->kill_tree();
    tree->wait();
    // Gone: no live process is left to look at, which is no reason to end anything.
    auto ended = process_group_usage(tree->pid());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->processes, 0);
    EXPECT_TRUE(ended->threads.empty());

    // A program that keeps a processor busy shows it as its time grows.
    testing::TempDir dir;
    const fs::path spinner = testing::install_fake_program(dir.path(), "spinner");
    const fs::path answers = testing::fake_program_part(spinner, ".answers");
    fs::create_directories(answers);
    std::ofstream(answers / "spin.cpu") << 6000;
    SpawnRequest r;
    r.program = win::narrow(spinner.native());
    r.arguments = {"spin"};
    auto busy = spawn(r);
    ASSERT_TRUE(busy) << busy.error();
    std::chrono::nanoseconds cpu{0};
    for (int i = 0; i < 300 && cpu < 300ms; ++i) {
        std::this_thread::sleep_for(50ms);
        if (auto u = process_group_usage(busy->pid())) cpu = u->cpu;
    }
    EXPECT_GE(cpu, 300ms);
    busy->kill_tree();
    busy->wait();
}

TEST(WindowsProcessUsage, CountsTheTimeOfChildrenThatAlreadyEnded) {
    // The child ran a grandchild that used 400 ms of a processor and ended before this look.
    auto tree = spawn(request({"spent", "400"}));
    ASSERT_TRUE(tree) << tree.error();
    std::string line;
    char c;
    while (tree->stdout_pipe().read(&c, 1) == 1 && c != '\n') line += c;
    ASSERT_EQ(line, "spent");
    auto usage = tree->usage();
    ASSERT_TRUE(usage);
    // The live processes have used next to nothing; the ended one's time is in the job's
    // accounting (Wine keeps it in coarser steps than the process's own clock, so allow for it).
    EXPECT_GE(usage->cpu, 200ms);
    tree->kill_tree();
    tree->wait();
    EXPECT_FALSE(tree->usage());
}

TEST(WindowsRunProcess, KillingTheRunEndsEverythingItStarted) {
    auto r = request({"grandchild"});
    auto run = spawn(guarded(r));
    ASSERT_TRUE(run) << run.error();
    std::string line;
    char c;
    while (run->stdout_pipe().read(&c, 1) == 1 && c != '\n') line += c;
    const DWORD grandchild = static_cast<DWORD>(std::stoul(line));
    EXPECT_FALSE(run->try_exit());
    EXPECT_FALSE(run->finished());
    run->kill_tree();
    EXPECT_TRUE(run->wait_ended());
    EXPECT_EQ(run->wait(), 1);
    EXPECT_TRUE(run->finished());
    EXPECT_TRUE(ends_soon(grandchild));
}

// A process of the run, running as the same user as the shell, can neither open its job by a
// name nor loosen it through a handle copied out of the shell.
TEST(WindowsRunProcess, ARunCannotLoosenItsOwnJob) {
    for (Tree tree : {Tree::guarded, Tree::own_group}) {
        auto r = request({"escape", std::to_string(::GetCurrentProcessId())});
        r.tree = tree;
        EXPECT_EQ(run(r).out, "held\n");
    }
}

TEST(WindowsRunProcess, TheProgramsEndEndsWhatItLeftRunning) {
    auto run = spawn(guarded(request({"orphan"})));
    ASSERT_TRUE(run) << run.error();
    std::string line;
    char c;
    while (run->stdout_pipe().read(&c, 1) == 1 && c != '\n') line += c;
    const DWORD grandchild = static_cast<DWORD>(std::stoul(line));
    EXPECT_EQ(run->wait(), 0);
    EXPECT_TRUE(ends_soon(grandchild));
}

TEST(WindowsRunProcess, ExitCodeIsSeenAtOnce) {
    auto run = spawn(guarded(request({"exit", "7"})));
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->wait_ended());
    EXPECT_EQ(run->try_exit(), 7);
    EXPECT_EQ(run->wait(), 7);
}

}  // namespace
}  // namespace halvorns::platform
