// The run commands and the leftover sweep through the driver.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DriverClient;
using testing::DriverOptions;
using testing::shell_log;
using testing::TempDir;

const std::string kSid = "5e551011-0000-4000-8000-0000000000ff";

TEST(RunCommands, CommandsWithoutARunAnswerNothingOrSayWhy) {
    TempDir home;
    DriverClient driver{home.path()};
    struct Case {
        std::string cmd;
        Json args;
        Json answer;  // {"ok": ...} or {"error": ...}
    };
    const std::string big(65537, 'a');
    const Case cases[] = {
        {"end_claude_input", {{"sessionId", kSid}}, {{"ok", nullptr}}},
        {"cancel_claude_run", {{"sessionId", kSid}}, {{"ok", nullptr}}},
        {"send_user_message",
         {{"sessionId", kSid}, {"text", " \n\t"}},
         {{"error", "empty message"}}},
        {"send_user_message",
         {{"sessionId", kSid}, {"text", "\u00a0\u3000\n"}},
         {{"error", "empty message"}}},
        {"send_user_message",
         {{"sessionId", kSid}, {"text", big}},
         {{"error", "message too large"}}},
        {"send_user_message",
         {{"sessionId", kSid}, {"text", std::string(65536, 'a')}},
         {{"error", "no active run for this session"}}},
        {"send_user_message",
         {{"sessionId", kSid}, {"text", "hi"}, {"order", nullptr}},
         {{"error", "no active run for this session"}}},
    };
    for (const Case& c : cases) {
        Json answer = driver.call(c.cmd, c.args);
        answer.erase("id");
        EXPECT_EQ(answer, c.answer) << c.cmd << " " << dump_json(c.args).substr(0, 80);
    }
}

TEST(RunCommands, LeftoverSweepAtStartUp) {
    TempDir home;
    const fs::path tmp = home.path() / "tmp";
    const fs::path codex = home.path() / ".codex";
    fs::create_directories(tmp);
    fs::create_directories(codex);
    const std::string sid = "deadbeef-dead-beef-dead-beefdeadbeef";
    const std::vector<fs::path> leftovers = {
        tmp / ("halvorns-prompt-" + sid + ".txt"),
        tmp / ("halvorns-mcp-" + sid + ".json"),
        tmp / ("halvorns-" + sid + "-pi-run.ts"),
        codex / ("halvorns-run-" + sid + ".config.toml"),
    };
    for (const auto& f : leftovers) std::ofstream(f) << "left";
    const fs::path other = tmp / "halvorns-notes.txt";
    std::ofstream(other) << "keep";

    DriverClient driver{home.path()};
    EXPECT_TRUE(testing::shell_log_shows(
        home.path(), "local-agent: removed 4 run file(s) left by an earlier launch\n"))
        << shell_log(home.path());
    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(other));

    // Nothing left: no line at the next start.
    driver.close_input();
    driver.wait_exit();
    DriverClient again{home.path()};
    std::this_thread::sleep_for(200ms);
    const std::string log = shell_log(home.path());
    EXPECT_EQ(log.find("removed"), log.rfind("removed"));
}

#ifndef _WIN32
// The run trees below are watched through /proc and ended with POSIX signals; the Windows forms
// of the same guarantees (a job object per run that ends its whole tree) are tested in
// tests/windows/process_test.cpp.

// The parent process id and state letter of `pid`; nullopt once it is gone.
std::optional<std::pair<int, char>> parent_and_state(int pid) {
    auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold anything, so go by its last ')'.
    std::istringstream rest(stat->substr(stat->rfind(')') + 1));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    return std::pair{ppid, state};
}

// Gone, or a zombie that only waits for whoever reaps it.
bool process_ended(int pid) {
    auto info = parent_and_state(pid);
    return !info || info->second == 'Z';
}

// Waits up to `limit` for every process of `pids` to end.
bool all_end_within(const std::vector<int>& pids, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (std::all_of(pids.begin(), pids.end(), process_ended)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// A test home whose program folder holds `fixture` under the name `program`, and a driver.
struct FixtureHome {
    FixtureHome(const std::string& fixture, const std::string& program) {
        fs::create_directories(home.path() / ".local/bin");
        fs::create_directories(record);
        fs::copy_file(testing::fixture("harnesses/run/" + fixture),
                      home.path() / ".local/bin" / program);
        DriverOptions options;
        options.env["FAKE_RECORD"] = record.string();
        driver = std::make_unique<DriverClient>(home.path(), std::move(options));
    }

    // The process ids the fixture wrote to `file`, once it has written them.
    std::vector<int> recorded_pids(const std::string& file) {
        std::vector<int> pids;
        for (int i = 0; i < 1000 && pids.empty(); ++i) {
            std::istringstream in(platform::read_file(record / file).value_or(""));
            for (int pid; in >> pid;) pids.push_back(pid);
            if (pids.empty()) std::this_thread::sleep_for(20ms);
        }
        return pids;
    }

    TempDir home;
    fs::path record = home.path() / "record";
    std::unique_ptr<DriverClient> driver;
};

TEST(RunCommands, KilledShellTakesEveryRunTreeAlong) {
    FixtureHome w("stubborn-harness", "codex");
    const fs::path folder = w.home.path() / "work";
    fs::create_directories(folder);
    Json valid = w.driver->pick_and_validate(folder);
    ASSERT_EQ(valid["ok"]["ok"], true) << dump_json(valid);
    w.driver->send({{"queue", "dialog"}, {"answer", "Run"}});
    const Json input = {{"sessionId", kSid},
                        {"harness", "codex"},
                        {"repoPath", valid["ok"]["root"]},
                        {"prompt", "Fix the build"},
                        {"systemAppend", ""},
                        {"permissionMode", "manual"},
                        {"settingsJson", R"({"permissions":{"allow":[]}})"},
                        {"exec", true}};
    Json started =
        w.driver->call("start_claude_run", {{"input", input}, {"onEvent", {{"__channel", 1}}}});
    ASSERT_EQ(started.value("ok", Json()), kSid) << dump_json(started);

    // The harness has read its whole input and lives on, with a child in a session of its own.
    const std::vector<int> tree = w.recorded_pids("run.pids");
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_FALSE(process_ended(tree[0]));
    EXPECT_FALSE(process_ended(tree[1]));

    w.driver->kill();
    EXPECT_TRUE(all_end_within(tree, 5s));
    for (int pid : tree) ::kill(pid, SIGKILL);  // no leftovers should the check above fail
}

TEST(RunCommands, TheShellAdoptsNoOrphansOfItsChildren) {
    // A probe that leaves a process behind: that process is not re-parented to the shell, which
    // would never reap it.
    FixtureHome w("orphan-maker", "ollama");
    Json found = w.driver->call("detect_ollama");
    EXPECT_EQ(found["ok"]["running"], true) << dump_json(found);
    const std::vector<int> orphan = w.recorded_pids("orphan.pid");
    ASSERT_EQ(orphan.size(), 1u);
    auto info = parent_and_state(orphan[0]);
    EXPECT_TRUE(info && info->first != w.driver->pid());
    ::kill(orphan[0], SIGKILL);
}
#endif  // _WIN32

}  // namespace
}  // namespace halvorns
