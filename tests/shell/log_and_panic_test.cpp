// The shell log's place, size rule and first line, and the panic report.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/log.h"
#include "shell/panic.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::DriverOptions;
using testing::TempDir;
namespace fs = std::filesystem;

// The default place below the home folder, used when XDG_STATE_HOME doesn't name another.
fs::path log_file(const fs::path& home) {
    return home / ".local/state/Halvorns/Logs/shell.log";
}

// A file that can't be read gives a marker text, so a comparison fails with something readable
// instead of ending the test on an empty optional.
std::string read_all(const fs::path& p) {
    return platform::read_file(p).value_or("<missing>");
}

// Ends with its line break, so a comparison against it also proves that the line is complete.
const char* kLaunch = "launch v0.9.13 -> https://app.test.example (titlebar inset 32px)\n";

TEST(ShellLog, SizeRuleAppliesWhenTheFileIsOpened) {
    struct Case {
        std::size_t size;
        bool kept;
    };
    // The limit is inclusive: a log of 1000000 bytes is continued, and one byte more makes the log
    // start afresh with the launch line.
    for (Case c : {Case{0, true}, Case{1'000'000, true}, Case{1'000'001, false}}) {
        TempDir home;
        fs::create_directories(log_file(home.path()).parent_path());
        const std::string old(c.size, 'x');
        // For size 0 no file is written, so that row covers a log that doesn't exist yet. The
        // driver below lives in a block of its own, so it has been torn down before the log is
        // read.
        if (c.size > 0) std::ofstream(log_file(home.path()), std::ios::binary) << old;
        { DriverClient driver{home.path()}; }
        // Start-up goes on logging after the launch line (remote access, ...).
        const std::string expected = (c.kept ? old : std::string()) + kLaunch;
        EXPECT_EQ(read_all(log_file(home.path())).substr(0, expected.size()), expected) << c.size;
    }
}

TEST(ShellLog, LaunchLineComesFirstAndStateHomeIsHonoured) {
    TempDir home;
    const fs::path state = home.path() / "elsewhere";
    DriverOptions options;
    options.env["XDG_STATE_HOME"] = state.string();
    { DriverClient driver{home.path(), options}; }
    EXPECT_EQ(read_all(state / "Halvorns/Logs/shell.log").substr(0, std::strlen(kLaunch)), kLaunch);
    // The log moves rather than being written twice: nothing may appear in the default place once
    // the variable is set.
    EXPECT_FALSE(fs::exists(log_file(home.path())));
}

TEST(ShellLog, NoKnownFolderMeansNoLogAndNoError) {
    TempDir home;
    DriverOptions options;
    options.env["HOME"] = std::nullopt;
    options.env["XDG_STATE_HOME"] = std::nullopt;
    DriverClient driver{home.path(), options};
    EXPECT_EQ(driver.call("huddle_audio_leave")["ok"], Json(nullptr));
    // A driver that has nowhere to log still ends with status 0.
    EXPECT_EQ(driver.wait_exit(), 0);
}

TEST(ShellLog, UnwritableFolderMeansNoLog) {
    TempDir home;
    // A plain file stands where a folder is needed, so creating folders below it fails for any
    // user. Permission bits wouldn't stop a test run as root.
    std::ofstream(home.path() / "blocker") << "a file where the folder would be";
    DriverOptions options;
    options.env["XDG_STATE_HOME"] = (home.path() / "blocker").string();
    DriverClient driver{home.path(), options};
    EXPECT_EQ(driver.call("huddle_audio_leave")["ok"], Json(nullptr));
}

// Looks at the running driver through Linux's /proc, where each entry under fd is a link to the
// open file and the entry of the same name under fdinfo holds its flags.
TEST(ShellLog, ChildrenDoNotInheritIt) {
    TempDir home;
    DriverClient driver{home.path()};
    const fs::path process = "/proc/" + std::to_string(driver.pid());
    int found = 0;
    for (const auto& entry : fs::directory_iterator(process / "fd")) {
        std::error_code ec;
        // A descriptor may be closed while the folder is being listed. The error code keeps that
        // from throwing, and the empty path returned then matches nothing, so the entry is
        // skipped.
        if (fs::read_symlink(entry.path(), ec) != log_file(home.path())) continue;
        ++found;
        // "flags:" in octal, as open() took them.
        std::istringstream info(read_all(process / "fdinfo" / entry.path().filename()));
        std::string key;
        int flags = 0;
        // Reads word by word up to the "flags:" label; the next word is the value, which has to be
        // read as octal.
        while (info >> key && key != "flags:") {
        }
        info >> std::oct >> flags;
        // With this flag the descriptor is closed when a child process runs another program, so
        // the child can't hold the log open or write to it.
        EXPECT_TRUE(flags & O_CLOEXEC) << std::oct << flags;
    }
    // Exactly one descriptor, which also proves that the loop found the log; with none, the flag
    // check above would never have run.
    EXPECT_EQ(found, 1);
}

// An empty place and a null message each have a fixed text to stand in for them. The line for
// stderr carries the program's name instead of the version, and its own line break.
TEST(PanicReport, LinesNameTheVersionPlaceAndMessage) {
    const std::string boom = "boom";
    EXPECT_EQ(panic_log_line("src/x.cpp:12", &boom), "PANIC v0.9.13 at src/x.cpp:12: boom");
    EXPECT_EQ(panic_log_line("", nullptr),
              "PANIC v0.9.13 at <unknown location>: <non-string panic payload>");
    EXPECT_EQ(panic_stderr_line("", &boom), "[halvorns] PANIC at <unknown location>: boom\n");
}

// Each death test runs in a fresh process whose log goes to `state`.
class PanicDeath : public ::testing::Test {
  protected:
    // Forked children share this fixture's folder.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    // Shared with the child only in the fast style, where the child is a fork that goes straight
    // on with the statement. The threadsafe style runs the test again from its start and would log
    // to a different folder.
    TempDir dir;
    // Called in the parent once the child has died, so it shows what reached the disk before the
    // process ended.
    std::string log() { return read_all(dir.path() / "Halvorns/Logs/shell.log"); }
    // Called inside the death statement, so that only the child's environment changes and later
    // tests keep theirs.
    void point_log_here() { setenv("XDG_STATE_HOME", dir.path().c_str(), 1); }
};

// An exception that leaves a thread's function ends in std::terminate, so join never returns and
// the report has to be written from there. Where it was thrown is no longer known, hence the
// unknown location.
TEST_F(PanicDeath, AnUncaughtExceptionOnAnotherThreadIsReported) {
    EXPECT_DEATH(
        {
            point_log_here();
            install_panic_report();
            std::thread([] { throw std::runtime_error("worker fell over"); }).join();
        },
        "\\[halvorns\\] PANIC at <unknown location>: worker fell over");
    // The log must equal this one line: a second report, or anything else logged, would fail the
    // test.
    EXPECT_EQ(log(), "PANIC v0.9.13 at <unknown location>: worker fell over\n");
}

// An int has no text to show, so the report names the kind of payload instead of leaving the
// message out.
TEST_F(PanicDeath, ANonTextPayloadIsNamedAsSuch) {
    EXPECT_DEATH(
        {
            point_log_here();
            install_panic_report();
            std::thread([] { throw 42; }).join();
        },
        "\\[halvorns\\] PANIC at <unknown location>: <non-string panic payload>");
    EXPECT_EQ(log(), "PANIC v0.9.13 at <unknown location>: <non-string panic payload>\n");
}

TEST_F(PanicDeath, FatalSignalIsReportedOnceThenEndsTheProcess) {
    // EXPECT_EXIT is used because the way the process ends matters: it must be killed by SIGSEGV
    // itself. A handler that reported and then exited normally would hide the crash from whoever
    // started the process.
    EXPECT_EXIT(
        {
            // Start from the default action: sanitizer runtimes put their own handler first,
            // and the report must hand over to whatever was there before it.
            std::signal(SIGSEGV, SIG_DFL);
            point_log_here();
            install_panic_report();
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "PANIC at <unknown location>: signal 11 \\(SIGSEGV\\)");
    EXPECT_EQ(log(), "PANIC v0.9.13 at <unknown location>: signal 11 (SIGSEGV)\n");
}

TEST_F(PanicDeath, ExplicitPanicCarriesItsLocation) {
    EXPECT_DEATH(
        {
            point_log_here();
            install_panic_report();
            panic("state is broken");
        },
        "PANIC at .*log_and_panic_test.cpp:[0-9]+: state is broken");
    // Only the file name is looked for, since the number after it changes whenever lines are added
    // above the call.
    EXPECT_NE(log().find("log_and_panic_test.cpp:"), std::string::npos);
}

}  // namespace
}  // namespace halvorns
