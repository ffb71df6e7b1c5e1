// The life of a run with real processes: launch and first input per protocol, output and error
// events with their caps, the line writer, exit, cancel and end-of-input watchdogs, stopping all
// runs, duplicate sessions, launch failures, and nothing left behind (files, processes, fds).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "common/text.h"
#include "local_agent/catalog.h"
#include "local_agent/run_messages.h"
#include "local_agent/runs.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/capture_channel.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CaptureChannel;
using testing::TempDir;

// Open descriptors of this process, leaving out the shell log (opened once, kept open).
std::size_t open_fds() {
    // The count takes in the descriptor that the directory iterator itself holds open, so a single
    // result means little; tests compare two calls, where that extra one cancels out.
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(e.path(), ec);
        // A link that can't be read leaves an empty target, which is not the log's name, so such a
        // descriptor is still counted.
        if (target.filename() != "shell.log") ++n;
    }
    return n;
}

// Processes whose environment holds `entry` ("NAME=value"): every process of one fake run,
// detached grandchildren included, carries its HV_RECORD_DIR.
std::vector<int> processes_with_env(const std::string& entry) {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that has ended or belongs to another user gives a stream that fails to open,
        // and the loop below then reads nothing instead of failing the scan.
        std::ifstream in(e.path() / "environ", std::ios::binary);
        std::string item;
        while (std::getline(in, item, '\0')) {
            // The whole entry must be equal, not a prefix of it: a search for the folder "rec"
            // must not find processes that carry "rec2".
            if (item == entry) {
                found.push_back(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A process that ended but was not
// reaped still exists, so true means ended and reaped. A pid that may not be signalled fails with
// EPERM and counts as alive.
bool process_gone(int pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

const std::string kSid = "5e551011-0000-4000-8000-000000000001";

struct Lifecycle : ::testing::Test {
    TempDir dir;
    RunTable table;
    // prepared() hands the current channel to the run, so a test that starts a second run replaces
    // this first; otherwise waiting for the second exit would be satisfied by the first one's
    // event.
    std::shared_ptr<CaptureChannel> channel = std::make_shared<CaptureChannel>();

    static void SetUpTestSuite() { platform::ignore_broken_pipes(); }

    fs::path record(const std::string& name = "rec") {
        fs::path p = dir.path() / name;
        fs::create_directories(p);
        return p;
    }

    // Builds a run whose behaviour is scripted by `steps`, passed to the fake harness in HV_FAKE.
    // The session id is the same by default, so two live runs need different ids, and a second run
    // needs its own `rec` to keep its records apart from the first.
    PreparedRun prepared(Harness harness, const std::string& steps, const std::string& rec = "rec",
                         const std::string& sid = kSid) {
        PreparedRun run;
        run.session_id = sid;
        run.harness = harness;
        run.protocol = harness_protocol(harness);
        run.run_folder = dir.path().string();
        run.command.program = testing::fixture("harnesses/run/fake_harness.py").string();
        run.command.working_folder = dir.path().string();
        run.command.environment = platform::EnvChanges::exactly({
            {"PATH", platform::env_get("PATH").value_or("/usr/bin:/bin")},
            {"HV_RECORD_DIR", record(rec).string()},
            {"HV_FAKE", steps},
        });
        // The quotation marks take two bytes each in UTF-8, so the stdin comparisons also show
        // that text beyond ASCII arrives byte for byte.
        run.prompt_text = "Fix the bug, then say «done»";
        run.channel = channel;
        return run;
    }

    std::string read_record(const std::string& file, const std::string& rec = "rec") {
        // A missing file reads as empty text, so an empty result can't tell "not written yet" from
        // "written empty".
        return platform::read_file(dir.path() / rec / file).value_or("");
    }

    // Waits until the fake harness has written `file` (with `text` in it, when given).
    bool wait_record(const std::string& file, const std::string& text = "",
                     const std::string& rec = "rec") {
        // 400 rounds of 25 ms give the harness about ten seconds. An empty `text` is found at
        // position 0 of anything, so then the first non-empty content ends the wait.
        for (int i = 0; i < 400; ++i) {
            const std::string got = read_record(file, rec);
            if (!got.empty() && got.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    int recorded_pid(const std::string& rec = "rec") {
        auto start = parse_json(read_record("start.json", rec));
        // The result is 0 when the record is missing or can't be parsed. Wait for start.json
        // before using it: kill() takes pid 0 as the caller's own process group, so
        // process_gone(0) is false and a SIGKILL would hit the tests themselves.
        return start ? start->value("pid", 0) : 0;
    }

    bool has_line(const std::string& text) {
        // The kind is compared first, so "line" is looked up only on events of that kind; stderr
        // events carry a "line" as well and must not match.
        return channel->wait_for(
            [&](const Json& e) { return e["kind"] == "line" && e["line"] == text; });
    }
};

TEST_F(Lifecycle, ClaudeStreamFirstMessageAndLineWriter) {
    const std::size_t fds = open_fds();
    const fs::path run_file = dir.path() / "halvorns-run-file";
    { std::ofstream(run_file) << "x"; }
    // The first stdin-line takes the prompt message and the second takes the line written below,
    // so the harness can't reach exit:3 before that write.
    PreparedRun run = prepared(Harness::claude, "stdin-line out:ready stdin-line exit:3");
    run.run_files = {run_file};
    ASSERT_TRUE(launch_run(table, std::move(run)));
    EXPECT_TRUE(table->contains(kSid));
    ASSERT_TRUE(has_line("ready"));
    // The harness is still blocked on its second read here, so the file is checked while the run
    // is certainly alive.
    EXPECT_TRUE(fs::exists(run_file));
    ASSERT_TRUE(write_run_line(table, kSid, Json{{"type", "x"}}));
    auto exit = channel->wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(dump_json(*exit), R"({"kind":"exit","code":3})");
    EXPECT_EQ(read_record("stdin.txt"),
              dump_json(claude_user_message("Fix the bug, then say «done»")) + "\n" +
                  R"({"type":"x"})" + "\n");
    // Nothing waits between the exit event and these checks, so the run has to leave the table and
    // delete its files before it reports the exit.
    EXPECT_FALSE(table->contains(kSid));
    EXPECT_FALSE(fs::exists(run_file));
    EXPECT_EQ(write_run_line(table, kSid, Json::object()).error(),
              "no active run for this session");
    // Every descriptor of the run is closed once its threads are done.
    for (int i = 0; i < 100 && open_fds() != fds; ++i) std::this_thread::sleep_for(20ms);
    // The loop above gives up quietly after about two seconds (100 times 20 ms); this comparison
    // is what fails if a descriptor stays open.
    EXPECT_EQ(open_fds(), fds);
}

TEST_F(Lifecycle, EachProtocolSendsItsOwnFirstInput) {
    struct Case {
        Harness harness;
        std::string expected;
    };
    const Case cases[] = {
        {Harness::codex, "Fix the bug, then say «done»"},  // exactly, stdin closed after it
        {Harness::grok, ""},                               // prompt file: stdin closed at once
        {Harness::hermes, dump_json(acp_initialize()) + "\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string rec = "rec" + std::to_string(n);
        // The last of the 36 characters is replaced by the case number, giving ids that end in 0,
        // 1 and 2. The increment happens here, after `rec` used the same number; a tenth case is
        // the last that keeps the length.
        const std::string sid = kSid.substr(0, 35) + std::to_string(n++);
        // stdin-all finishes only at the end of input, so reaching exit:0 proves that stdin was
        // closed. The hermes input stays open after its first message, so that case reads a single
        // line instead.
        const std::string steps =
            c.harness == Harness::hermes ? "stdin-line exit:0" : "stdin-all exit:0";
        ASSERT_TRUE(launch_run(table, prepared(c.harness, steps, rec, sid)));
        ASSERT_TRUE(channel->wait_for([&](const Json& e) { return e["kind"] == "exit"; }));
        EXPECT_EQ(read_record("stdin.txt", rec), c.expected) << harness_id(c.harness);
        // A fresh channel for the next case; the old one already holds an exit event, which would
        // end the next wait at once.
        channel = std::make_shared<CaptureChannel>();
    }
}

TEST_F(Lifecycle, StdinPromptGoesOutWhileTheHarnessPrints) {
    // Neither the prompt nor what the harness prints before reading it fits in a pipe.
    const std::string prompt(300000, 'p');
    PreparedRun run = prepared(Harness::codex, "big-out:300000 stdin-all exit:0");
    run.prompt_text = prompt;
    // The launch runs on another thread so that a deadlock can be noticed: the harness blocked on
    // a full output pipe while the launch is blocked writing the prompt.
    auto launched =
        std::async(std::launch::async, [&] { return launch_run(table, std::move(run)); });
    // After a stall the harness is killed, which breaks the pipe and lets the launch return.
    // Without that the test would hang, since both get() and the destructor of an async future
    // wait for the thread.
    if (launched.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the start stalled";
        ASSERT_TRUE(wait_record("start.json"));
        ::kill(recorded_pid(), SIGKILL);
    }
    ASSERT_TRUE(launched.get());
    auto exit = channel->wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["code"], 0);
    EXPECT_EQ(read_record("stdin.txt"), prompt);
    ASSERT_EQ(channel->of_kind("line").size(), 1u);
}

TEST_F(Lifecycle, HarnessHoldsOnlyItsThreeStreams) {
    // A descriptor of the shell's that lacks close-on-exec (a library's, say) stays behind too.
    platform::Fd leaky(::open("/dev/null", O_RDONLY));
    // The descriptor was opened without O_CLOEXEC, so exec alone would pass it on; the launch
    // itself has to keep it from the child.
    ASSERT_TRUE(leaky.valid());
    ASSERT_TRUE(launch_run(table, prepared(Harness::codex, "fds exit:0")));
    ASSERT_TRUE(channel->wait_exit());
    EXPECT_EQ(read_record("fds.txt"), "0\n1\n2\n");
}

TEST_F(Lifecycle, WritesAfterStdinClosedAreRefused) {
    ASSERT_TRUE(launch_run(table, prepared(Harness::codex, "stdin-all out:read sleep:30")));
    ASSERT_TRUE(has_line("read"));
    // The harness is still sleeping, so the session is known and the refusal is about its closed
    // input, not the "no active run" error of an ended session.
    EXPECT_EQ(write_run_line(table, kSid, Json::object()).error(), "stdin already closed");
    stop_all_runs(table);
    // The table is checked as soon as stop_all_runs returns, so that call has to wait until its
    // runs have left.
    EXPECT_TRUE(table->size() == 0);
    auto exit = channel->wait_exit();
    ASSERT_TRUE(exit);
    // 137 is 128 + 9, the shell convention for a process ended by SIGKILL.
    EXPECT_EQ((*exit)["code"], 137);
}

TEST_F(Lifecycle, OutputAndErrorLinesComeAsEventsCutAtTheirCaps) {
    // The caps are 2097152 bytes for output and 16384 for errors. A two-byte character that starts
    // at byte offset 2097151 would end at 2097153, so the cut moves back to 2097151; a line of
    // exactly 2097152 bytes passes whole. The error lines test the same edge with 16383 and 16384.
    const std::string steps =
        "out:first raw-out:0a0a0a raw-out:625c720d0a "
        "xline-out:2097151:c3a9:1048576 xline-out:2097152::0 "
        "xline-err:16383:c3a9:3615 raw-err:0a xline-err:16384::0 "
        "raw-out:7461696c";  // "tail" without a line feed
    ASSERT_TRUE(launch_run(table, prepared(Harness::codex, steps)));
    ASSERT_TRUE(channel->wait_exit());
    // An event sent late, after the exit, gets time to arrive, so the check that "exit" is last
    // can catch it.
    std::this_thread::sleep_for(100ms);
    auto lines = channel->of_kind("line");
    // Five events from eight lines: the three bare line feeds bring none, and the unfinished
    // "tail" is delivered when the pipe ends.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(dump_json(lines[0]), R"({"kind":"line","line":"first","truncated":false})");
    EXPECT_EQ(lines[1]["line"], "b\\r\r");  // the carriage return stays
    const std::string l2 = lines[2]["line"];
    EXPECT_EQ(l2.size(), 2097151u);  // cut before the character that straddles the cap
    EXPECT_EQ(lines[2]["truncated"], true);
    EXPECT_EQ(std::string(lines[3]["line"]).size(), 2097152u);
    EXPECT_EQ(lines[3]["truncated"], false);
    EXPECT_EQ(dump_json(lines[4]), R"({"kind":"line","line":"tail","truncated":false})");
    auto errs = channel->of_kind("stderr");
    ASSERT_EQ(errs.size(), 2u);
    EXPECT_EQ(std::string(errs[0]["line"]).size(), 16383u);
    EXPECT_EQ(std::string(errs[1]["line"]).size(), 16384u);
    EXPECT_EQ(errs[0].begin().key(), "kind");
    // "exit" comes after everything the pipes held.
    EXPECT_EQ(channel->events().back()["kind"], "exit");
}

TEST_F(Lifecycle, InvalidUtf8EndsTheReaderButNotTheRun) {
    ASSERT_TRUE(
        launch_run(table, prepared(Harness::codex, "out:before raw-out:ff0a out:after exit:5")));
    // The exit is still reported (the harness may have failed to write after the reader left).
    auto exit = channel->wait_exit();
    ASSERT_TRUE(exit);
    // The code is not compared with 5, because a harness that writes to a pipe nobody reads may
    // end in another way.
    EXPECT_TRUE((*exit)["code"].is_number());
    auto lines = channel->of_kind("line");
    // The reader stops at the byte ff, which no valid UTF-8 holds, and does not skip to the next
    // line; so "after" brings no event although it is valid.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["line"], "before");
}

TEST_F(Lifecycle, DetachedGrandchildrenEndWithTheRun) {
    // The harness exits while a grandchild in its own session sleeps.
    ASSERT_TRUE(launch_run(table, prepared(Harness::codex, "grandchild exit:0")));
    ASSERT_TRUE(channel->wait_exit());
    ASSERT_TRUE(wait_record("grandchild.pid"));
    const int grandchild = std::stoi(read_record("grandchild.pid"));
    // A process in its own session is also outside the harness's process group, so signalling that
    // group would miss it.
    EXPECT_TRUE(process_gone(grandchild));

    // The run is stopped while harness and grandchild live; the grandchild held the pipes.
    channel = std::make_shared<CaptureChannel>();
    PreparedRun run = prepared(Harness::codex, "grandchild:keep out:up sleep:60", "rec2");
    ASSERT_TRUE(launch_run(table, std::move(run)));
    ASSERT_TRUE(has_line("up"));
    ASSERT_TRUE(wait_record("grandchild.pid", "", "rec2"));
    const int second = std::stoi(read_record("grandchild.pid", "rec2"));
    const int harness = recorded_pid("rec2");
    // Shows that the grandchild was alive before the stop; otherwise the check after it would also
    // pass for one that had ended by itself.
    EXPECT_FALSE(process_gone(second));
    stop_all_runs(table);
    // No wait comes before these checks, so stop_all_runs may return only when the processes are
    // dead and reaped.
    EXPECT_TRUE(process_gone(second));
    EXPECT_TRUE(process_gone(harness));
    // The scan by environment also finds descendants whose pid was never recorded.
    EXPECT_TRUE(processes_with_env("HV_RECORD_DIR=" + (dir.path() / "rec2").string()).empty());
    ASSERT_TRUE(channel->wait_exit(5s));
}

TEST_F(Lifecycle, CancelInterruptsThenKills) {
    table.timings.cancel_grace = 1s;
    cancel_run(table, kSid);  // not running: nothing happens
    ASSERT_TRUE(
        launch_run(table, prepared(Harness::claude, "ignore-term stdin-line stdin-line sleep:60")));
    // A non-empty stdin.txt means that the prompt was read, so the interrupt will be the second
    // line the harness takes.
    ASSERT_TRUE(wait_record("stdin.txt"));
    const auto started = std::chrono::steady_clock::now();
    cancel_run(table, kSid);
    auto exit = channel->wait_exit(10s);
    ASSERT_TRUE(exit);
    // The kill may not come before the grace of one second is over.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    // The harness ignores SIGTERM, so only SIGKILL can end its sleep: 137, where a termination by
    // SIGTERM would give 128 + 15 = 143.
    EXPECT_EQ((*exit)["code"], 137);
    EXPECT_EQ(read_record("stdin.txt"),
              dump_json(claude_user_message("Fix the bug, then say «done»")) + "\n" +
                  dump_json(claude_interrupt(kSid)) + "\n");
    EXPECT_TRUE(process_gone(recorded_pid()));
}

TEST_F(Lifecycle, EndOfInputThenKill) {
    table.timings.end_input_grace = 1s;
    table.timings.end_input_recheck = 1s;
    end_run_input(table, kSid);  // not running: nothing happens
    // This harness reads its input to the end and then keeps going.
    ASSERT_TRUE(launch_run(table, prepared(Harness::claude, "stdin-all out:eof sleep:60")));
    ASSERT_TRUE(wait_record("start.json"));
    end_run_input(table, kSid);
    ASSERT_TRUE(has_line("eof"));
    // Closing the input does not end the run: the session is still in the table during the grace,
    // so the refusal names the closed input.
    EXPECT_EQ(write_run_line(table, kSid, Json::object()).error(), "stdin already closed");
    auto exit = channel->wait_exit(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["code"], 137);

    // One that ends by itself at the end of its input keeps its own exit code.
    channel = std::make_shared<CaptureChannel>();
    // The same session id can be used again because the first run left the table before its exit
    // was reported.
    ASSERT_TRUE(launch_run(table, prepared(Harness::claude, "stdin-all exit:0", "rec2")));
    ASSERT_TRUE(wait_record("start.json", "", "rec2"));
    end_run_input(table, kSid);
    exit = channel->wait_exit(10s);
    ASSERT_TRUE(exit);
    // The harness ends within the grace, so the watchdog must neither kill it nor replace its code
    // with 137.
    EXPECT_EQ((*exit)["code"], 0);
}

TEST_F(Lifecycle, ASecondStartOfALiveSessionIsRefusedAndLeavesTheRunAlone) {
    ASSERT_TRUE(launch_run(table, prepared(Harness::claude, "stdin-line out:first sleep:60")));
    ASSERT_TRUE(has_line("first"));
    const fs::path second_file = dir.path() / "second-run-file";
    { std::ofstream(second_file) << "x"; }
    auto other = std::make_shared<CaptureChannel>();
    // A record folder of its own lets the environment scan tell a process of the refused run from
    // those of the live one.
    PreparedRun second = prepared(Harness::claude, "sleep:60", "rec2");
    second.run_files = {second_file};
    second.channel = other;
    Status s = launch_run(table, std::move(second));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "a run for this session is already active");
    // The launch takes over the run files even when it refuses, so they are deleted here and the
    // caller has nothing to clean up.
    EXPECT_FALSE(fs::exists(second_file));
    EXPECT_TRUE(processes_with_env("HV_RECORD_DIR=" + (dir.path() / "rec2").string()).empty());
    EXPECT_TRUE(other->events().empty());
    // The live run is untouched.
    EXPECT_TRUE(write_run_line(table, kSid, Json::object()));
    EXPECT_FALSE(process_gone(recorded_pid()));
    stop_all_runs(table);
}

TEST_F(Lifecycle, LaunchFailuresLeaveNothing) {
    const std::size_t fds = open_fds();
    const fs::path file = dir.path() / "run-file";
    { std::ofstream(file) << "x"; }
    PreparedRun run = prepared(Harness::codex, "");
    run.command.program = (dir.path() / "no-such-harness").string();
    run.run_files = {file};
    Status s = launch_run(table, std::move(run));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "failed to spawn codex: No such file or directory");
    EXPECT_FALSE(fs::exists(file));

    // The session id is the same as in the failed launch above, so a table entry left by that one
    // would turn this error into "already active".
    run = prepared(Harness::droid, "");
    // Here the program exists and the folder does not; changing into it fails with the same system
    // error, so the message reads alike.
    run.command.working_folder = (dir.path() / "gone").string();
    s = launch_run(table, std::move(run));
    EXPECT_EQ(s.error(), "failed to spawn droid: No such file or directory");
    EXPECT_EQ(table->size(), 0u);
    // Unlike after a finished run, there is no wait here: a failed launch has to close its pipes
    // before it returns.
    EXPECT_EQ(open_fds(), fds);
    EXPECT_TRUE(channel->events().empty());
}

}  // namespace
}  // namespace halvorns
