// Keep awake against a stand-in logind on a private bus: the inhibitor is taken with the
// expected arguments, held while the object lives and released when it goes; with no logind
// the failure is reported and nothing else happens.
#include "platform/keep_awake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include <poll.h>

#include "common/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/driver_client.h"
#include "support/scoped_env.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The pipe descriptors this process holds, by number.
std::set<std::string> open_pipes() {
    std::set<std::string> pipes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const auto target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().rfind("pipe:", 0) == 0) pipes.insert(entry.path().filename());
    }
    return pipes;
}

// One line from a child's output; empty when none comes within 60 seconds, so a lost message
// fails the test instead of hanging it.
std::string read_line(platform::Fd& fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char c;
        if (fd.read(&c, 1) != 1 || c == '\n') return line;
        line += c;
    }
}

using testing::ScopedEnv;

TEST(KeepAwake, HoldsALogindSleepInhibitorWhileItLives) {
    if (!fs::exists("/usr/bin/dbus-daemon") || !fs::exists("/usr/bin/python3") ||
        std::system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs dbus-daemon and python3 with dbus and gi";
    TempDir tmp;
    fs::path config = tmp.path() / "bus.conf";
    ASSERT_TRUE(platform::write_file_atomic(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>system</type><listen>unix:dir=" +
            tmp.path().string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
            "send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/><allow "
            "user=\"*\"/></policy></busconfig>\n"));
    platform::SpawnRequest daemon;
    daemon.program = "/usr/bin/dbus-daemon";
    daemon.arguments = {"--config-file=" + config.string(), "--print-address=1", "--nofork"};
    auto bus = platform::spawn(daemon);
    ASSERT_TRUE(bus) << bus.error();
    std::string address = read_line(bus->stdout_pipe());
    ASSERT_FALSE(address.empty());
    ScopedEnv env({{"DBUS_SYSTEM_BUS_ADDRESS", address}});

    platform::SpawnRequest fake;
    fake.program = "/usr/bin/python3";
    fake.arguments = {testing::fixture("fake_logind.py").string()};
    auto logind = platform::spawn(fake);
    ASSERT_TRUE(logind) << logind.error();
    std::string ready = read_line(logind->stdout_pipe());
    if (ready.empty()) {
        std::string err(4096, '\0');
        err.resize(std::max(0L, logind->stderr_pipe().read(err.data(), err.size())));
        FAIL() << "the stand-in logind did not start: " << err;
    }
    ASSERT_EQ(parse_json(ready), Json({{"ready", true}}));

    std::promise<std::string> failure;
    const auto pipes_before = open_pipes();
    {
        platform::KeepAwake awake("Halvorns", "other devices may send work",
                                  [&](const std::string& reason) { failure.set_value(reason); });
        auto inhibit = parse_json(read_line(logind->stdout_pipe()));
        ASSERT_TRUE(inhibit);
        EXPECT_EQ((*inhibit)["inhibit"],
                  Json::array({"sleep", "Halvorns", "other devices may send work", "block"}));
        // The stand-in says "inhibit" when the call arrives, before its answer is back here. Let
        // the descriptor arrive before letting go, so the release below is the one under test
        // and not a call cut short on its way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (open_pipes().size() <= pipes_before.size() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(open_pipes().size(), pipes_before.size()) << "no inhibitor descriptor arrived";
    }
    EXPECT_EQ(parse_json(read_line(logind->stdout_pipe())), Json({{"released", true}}));
    EXPECT_EQ(failure.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST(KeepAwake, ReportsWhenThereIsNoLogind) {
    TempDir tmp;
    ScopedEnv env({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-bus").string()}});
    std::promise<std::string> failure;
    auto reported = failure.get_future();
    platform::KeepAwake awake("Halvorns", "test",
                              [&](const std::string& reason) { failure.set_value(reason); });
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(reported.get().empty());
}

}  // namespace
}  // namespace halvorns
