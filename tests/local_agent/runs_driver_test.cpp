// The run commands and the leftover sweep through the driver.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/files.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DriverClient;
using testing::DriverOptions;
using testing::TempDir;

const std::string kSid = "5e551011-0000-4000-8000-0000000000ff";

std::string shell_log(const fs::path& home) {
    return platform::read_file(home / ".local/state/Halvorns/Logs/shell.log").value_or("");
}

TEST(RunCommands, WithoutARun) {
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
    bool swept = false;
    for (int i = 0; i < 200 && !swept; ++i) {
        swept = shell_log(home.path())
                    .find("local-agent: removed 4 run file(s) left by an earlier launch\n") !=
                std::string::npos;
        if (!swept) std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(swept) << shell_log(home.path());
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

}  // namespace
}  // namespace halvorns
