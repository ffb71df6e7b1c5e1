// run_bounded with real child processes.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "platform/bounded_run.h"
#include "platform/process.h"
#include "support/driver_client.h"
#include "support/hogs.h"

namespace halvorns {
namespace {

using testing::Hogs;
using Clock = std::chrono::steady_clock;

std::optional<platform::BoundedOutput> sh(const std::string& script, int limit = 10,
                                          platform::EnvChanges env = {},
                                          std::optional<std::string> folder = std::nullopt) {
    platform::BoundedRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", script};
    r.limit_seconds = limit;
    r.environment = std::move(env);
    r.working_folder = std::move(folder);
    return platform::run_bounded(r);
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
    auto r = sh("cat; echo done");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "done\n");
    EXPECT_LT(seconds_since(start), 5.0);
}

TEST(BoundedRun, ReadsMegabytesFromBothPipes) {
    auto r = sh("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; exit 7");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err.size(), 3'000'000u);
    EXPECT_EQ(r->out.size(), 2'000'000u);
    EXPECT_EQ(r->exit_code, 7);
}

TEST(BoundedRun, TimeLimitKillsTheChildAndGivesNothing) {
    const auto start = Clock::now();
    EXPECT_FALSE(sh("sleep 30", 1));
    const double took = seconds_since(start);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 10.0);
}

TEST(BoundedRun, MissingProgramGivesNothingAtOnce) {
    platform::BoundedRequest r;
    r.program = "/nonexistent/halvorns-no-such-program";
    EXPECT_FALSE(platform::run_bounded(r));
}

TEST(BoundedRun, WaitsForAGrandchildHoldingThePipe) {
    const auto start = Clock::now();
    auto r = sh("(sleep 1; echo late) & echo early");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "early\nlate\n");
    EXPECT_GE(seconds_since(start), 0.9);
}

TEST(BoundedRun, ChildHoldsOnlyItsThreeStreams) {
    // A descriptor of the shell's that lacks close-on-exec (a library's, say) stays behind too.
    platform::Fd leaky(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaky.valid());
    auto r = sh("ls /proc/$$/fd");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST(BoundedRun, TheChildGetsTheEnvironmentChangesAndFolderAsked) {
    testing::TempDir dir;
    setenv("HALVORNS_TEST_REMOVED", "present", 1);
    setenv("HALVORNS_TEST_PREFIXED_A", "present", 1);
    setenv("HALVORNS_TEST_PREFIXED_B", "present", 1);
    setenv("HALVORNS_TEST_KEPT", "kept", 1);
    platform::EnvChanges changes;
    changes.set("HALVORNS_TEST_SET", "first")
        .set("HALVORNS_TEST_SET", "second")
        .remove("HALVORNS_TEST_REMOVED")
        .remove_prefix("HALVORNS_TEST_PREFIXED_");
    auto r =
        sh("echo \"$HALVORNS_TEST_SET|${HALVORNS_TEST_REMOVED-unset}|"
           "${HALVORNS_TEST_PREFIXED_A-unset}${HALVORNS_TEST_PREFIXED_B-unset}|"
           "$HALVORNS_TEST_KEPT|$(pwd)\"",
           10, changes, dir.path().string());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "second|unset|unsetunset|kept|" + dir.path().string() + "\n");

    // Cleared, the child has only what is set after the clear.
    platform::EnvChanges only;
    only.set("HALVORNS_TEST_BEFORE", "gone").clear().set("HALVORNS_TEST_SET", "alone");
    auto cleared = platform::run_bounded({"/usr/bin/env", {}, std::nullopt, only});
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->out, "HALVORNS_TEST_SET=alone\n");
    for (const char* name : {"HALVORNS_TEST_REMOVED", "HALVORNS_TEST_PREFIXED_A",
                             "HALVORNS_TEST_PREFIXED_B", "HALVORNS_TEST_KEPT"})
        unsetenv(name);
}

// Uses `hundredths` of a second of its own processor time, then prints "started".
std::string use_cpu(int hundredths) {
    return "while read -r s </proc/$$/stat; do set -- ${s##*\") \"}; "
           "[ $((${12} + ${13})) -ge " +
           std::to_string(hundredths) + " ] && break; done; echo started";
}

std::optional<platform::BoundedOutput> patient_sh(const std::string& script, int limit) {
    platform::BoundedRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", script};
    r.limit_seconds = limit;
    r.patient_while_busy = true;
    return platform::run_bounded(r);
}

// A busy machine slows a program down without making it hang: a patient run lets a child that
// is at work go past its limit, and still kills one that sits idle or spins for its whole limit.
TEST(BoundedRun, PatientRunOutlastsItsLimitOnlyWhileAtWork) {
    {
        // Two processor hogs per processor: the child gets a fraction of one, so the 0.6 s of
        // processor time it needs take longer than its one-second limit.
        Hogs hogs(2);
        ASSERT_TRUE(hogs.running());
        const auto start = Clock::now();
        auto slow = patient_sh(use_cpu(60), 1);
        ASSERT_TRUE(slow);
        EXPECT_EQ(slow->out, "started\n");
        EXPECT_GT(seconds_since(start), 1.0);
    }
    {
        // Late past its limit, a program may still wait a while on its own, as one does that
        // sends a report before it exits: 1.5 s of work and a pause of 1.5 s fit a 4-second
        // limit. One that hangs after the same work is cut off once its own time is used up.
        Hogs hogs(3);
        ASSERT_TRUE(hogs.running());
        auto paused = std::async(std::launch::async, [] {
            return patient_sh(use_cpu(150) + "; sleep 1.5; echo done", 4);
        });
        const auto start = Clock::now();
        EXPECT_FALSE(patient_sh(use_cpu(150) + "; sleep 60", 4));
        EXPECT_LT(seconds_since(start), 4.0 * platform::kPatienceFactor);
        auto late = paused.get();
        ASSERT_TRUE(late);
        EXPECT_EQ(late->out, "started\ndone\n");
    }
    // Idle past the limit: killed at the limit, as without patience.
    auto start = Clock::now();
    EXPECT_FALSE(patient_sh("sleep 30", 1));
    EXPECT_LT(seconds_since(start), 5.0);
    // Spinning forever: killed once it has had its limit of processor time (or at the latest
    // at the patience factor times the limit on a machine too busy to give it that).
    start = Clock::now();
    EXPECT_FALSE(patient_sh("while :; do :; done", 1));
    EXPECT_LT(seconds_since(start), platform::kPatienceFactor + 3.0);
    // A child started in the background keeps the group busy: still one tree, still bounded.
    start = Clock::now();
    EXPECT_FALSE(patient_sh("(while :; do :; done) & sleep 30", 1));
    EXPECT_LT(seconds_since(start), platform::kPatienceFactor + 3.0);
}

// Much of a program's start can go to short helpers it runs one after another (a shell, cat,
// hostname), each waiting for a processor on a busy machine and gone before the limit; their
// waits are given back as the program's own. A program that then sits idle is still cut off once
// its own time reaches the limit.
TEST(BoundedRun, PatientRunGivesBackTheWaitsOfHelpersThatEnded) {
    Hogs hogs(2);
    ASSERT_TRUE(hogs.running());
    // Four helpers of 0.1 s of processor time each: half a second of the child's own time, well
    // past its limit on a machine that gives each helper a third of a processor or less.
    std::string helpers = "i=0; while [ $i -lt 4 ]; do /bin/sh -c '" + use_cpu(10) +
                          " >/dev/null'; i=$((i + 1)); done; echo helped";
    auto start = Clock::now();
    auto helped = patient_sh(helpers, 3);
    const double took = seconds_since(start);
    ASSERT_TRUE(helped) << "killed after " << took << " s";
    EXPECT_EQ(helped->out, "helped\n");

    start = Clock::now();
    EXPECT_FALSE(patient_sh(helpers + "; sleep 60", 3));
    EXPECT_LT(seconds_since(start), took + 4.0);
    // Idle from the start on the same busy machine: the machine holds it up in nothing.
    start = Clock::now();
    EXPECT_FALSE(patient_sh("sleep 30", 1));
    EXPECT_LT(seconds_since(start), 2.0);
}

}  // namespace
}  // namespace halvorns
