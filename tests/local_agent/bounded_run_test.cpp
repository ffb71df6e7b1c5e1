// run_bounded with real child processes.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>

#include "local_agent/bounded_run.h"
#include "platform/process.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `script` through /bin/sh with a limit in seconds. An empty result means the run itself
// failed or ran out of time; a script that exits with an error code still gives a result.
std::optional<BoundedOutput> sh(const std::string& script, int limit = 10,
                                std::vector<EnvChange> env = {},
                                std::optional<std::string> folder = std::nullopt) {
    BoundedRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", script};
    r.limit_seconds = limit;
    r.env_changes = std::move(env);
    r.working_folder = std::move(folder);
    return run_bounded(r);
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(BoundedRun, CapturesOutputsAndExitCode) {
    auto r = sh("printf out; printf err >&2; exit 3");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "out");
    EXPECT_EQ(r->err, "err");
    EXPECT_EQ(r->exit_code, 3);
}

TEST(BoundedRun, StandardInputIsTheNullDevice) {
    const auto start = Clock::now();
    // cat copies its input until end of file. The null device gives that at once, so the script
    // reaches echo long before the limit.
    auto r = sh("cat; echo done");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "done\n");
    EXPECT_LT(seconds_since(start), 5.0);
}

TEST(BoundedRun, ReadsMegabytesFromBothPipes) {
    // Both amounts are far more than a pipe holds, and standard error is filled first. A reader
    // that waited for the end of standard output before reading the other pipe would leave the
    // child blocked.
    auto r = sh("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; exit 7");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err.size(), 3'000'000u);
    EXPECT_EQ(r->out.size(), 2'000'000u);
    EXPECT_EQ(r->exit_code, 7);
}

TEST(BoundedRun, TimeLimitKillsTheChildAndGivesNothing) {
    const auto start = Clock::now();
    // The lower bound shows that the limit was waited for, and the upper one that the child's 30 s
    // sleep was not.
    EXPECT_FALSE(sh("sleep 30", 1));
    const double took = seconds_since(start);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 10.0);
}

TEST(BoundedRun, MissingProgramGivesNothingAtOnce) {
    BoundedRequest r;
    r.program = "/nonexistent/halvorns-no-such-program";
    EXPECT_FALSE(run_bounded(r));
}

TEST(BoundedRun, WaitsForAGrandchildHoldingThePipe) {
    const auto start = Clock::now();
    // The shell exits right after "early", but the background part still holds the output pipe.
    // Reading goes on until the last holder closes it, so "late" is captured about a second later.
    auto r = sh("(sleep 1; echo late) & echo early");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "early\nlate\n");
    EXPECT_GE(seconds_since(start), 0.9);
}

TEST(BoundedRun, ChildHoldsOnlyItsThreeStreams) {
    // A descriptor of the shell's that lacks close-on-exec (a library's, say) stays behind too.
    platform::Fd leaky(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaky.valid());
    // $$ expands to the process id of the started shell, so the listing shows what that process
    // holds; a leaked descriptor would add a line.
    auto r = sh("ls /proc/$$/fd");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST(BoundedRun, EnvironmentChangesAndFolder) {
    testing::TempDir dir;
    // Set in the test process itself, so that the child would inherit it if the change did not
    // remove it.
    setenv("HALVORNS_TEST_REMOVED", "present", 1);
    // ${NAME-unset} prints "unset" just for a variable that does not exist, which tells removal
    // from an empty value. Of two changes to one name the later wins, hence "second".
    auto r = sh("echo \"$HALVORNS_TEST_SET|${HALVORNS_TEST_REMOVED-unset}|$(pwd)\"", 10,
                {{"HALVORNS_TEST_SET", "first"},
                 {"HALVORNS_TEST_SET", "second"},
                 {"HALVORNS_TEST_REMOVED", std::nullopt}},
                dir.path().string());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "second|unset|" + dir.path().string() + "\n");
}

}  // namespace
}  // namespace halvorns
