// The command lines of Pi and Qwen Code against the real programs from the npm registry: a
// system append that reads as an option stays the append, and a Pi release without
// "--session-id" and "--exclude-tools" starts. Skips when npm is missing or the registry cannot
// be reached. Nothing is kept after the test.
#include <gtest/gtest.h>

#include "common/text.h"
#include "local_agent/bounded_run.h"
#include "local_agent/command_line.h"
#include "local_agent/detection_support.h"
#include "platform/env.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Pinned, so the test sees the same programs every time.
constexpr const char* kPi = "@mariozechner/pi-coding-agent@0.73.1";
constexpr const char* kQwen = "@qwen-code/qwen-code@0.15.10";

// A large node program can take many seconds to start on a loaded machine.
constexpr int kStartLimitSeconds = 120;

std::optional<std::string> find_on_path(const std::string& name) {
    const std::string path = platform::env_get("PATH").value_or("");
    for (std::size_t start = 0;;) {
        const std::size_t at = path.find(':', start);
        const std::string dir = path.substr(start, at == std::string::npos ? at : at - start);
        if (!dir.empty() && fs::exists(fs::path(dir) / name))
            return (fs::path(dir) / name).string();
        if (at == std::string::npos) return std::nullopt;
        start = at + 1;
    }
}

std::optional<BoundedOutput> run(const std::string& program, std::vector<std::string> args,
                                 int limit_seconds, std::vector<EnvChange> env = {},
                                 std::optional<std::string> folder = std::nullopt) {
    BoundedRequest request;
    request.program = program;
    request.arguments = std::move(args);
    request.limit_seconds = limit_seconds;
    request.env_changes = std::move(env);
    request.working_folder = std::move(folder);
    return run_bounded(request);
}

RunRequest request_for(Harness h, const fs::path& bin, const fs::path& folder) {
    RunRequest r;
    r.session_id = "0123abcd-4567-89ef-0123-456789abcdef";
    r.harness = h;
    r.run_folder = folder.string();
    r.executable = (bin / harness_id(h)).string();
    r.prompt = "Say hello";
    r.permission_mode = "manual";
    r.settings = R"({"permissions":{"allow":[]}})";
    return r;
}

// Starts the process of a run with its standard input closed, as the run's own environment.
std::optional<BoundedOutput> start(const RunRequest& r, const std::vector<std::string>& arguments) {
    RunFilePlaces places;
    places.temp = fs::temp_directory_path();
    const platform::SpawnRequest spawn =
        build_command(r, places, RunFilePaths{}, platform::env_all());
    std::vector<EnvChange> env;
    for (const auto& [name, value] : *spawn.environment) env.push_back({name, value});
    env.push_back({"PI_OFFLINE", "1"});
    return run(spawn.program, arguments, kStartLimitSeconds, std::move(env), spawn.working_folder);
}

std::vector<std::string> arguments_of(const RunRequest& r) {
    RunFilePlaces places;
    places.temp = fs::temp_directory_path();
    return build_command(r, places, RunFilePaths{}, {}).arguments;
}

TEST(CommandLineNpm, RealPiAndQwenCodeTakeTheAppendAsText) {
    const auto npm = find_on_path("npm");
    if (!npm) GTEST_SKIP() << "npm is not installed";
    auto ping = run(*npm, {"view", kPi, "version"}, 30);
    if (!ping || ping->exit_code != 0) GTEST_SKIP() << "the npm registry cannot be reached";

    TempDir tmp;
    const fs::path scratch = tmp.path() / "npm";
    auto installed =
        run(*npm,
            {"install", "--prefix", scratch.string(), "--no-audit", "--no-fund", "--no-save",
             "--no-package-lock", "--ignore-scripts", "--loglevel=error", kPi, kQwen},
            240);
    if (!installed || installed->exit_code != 0) {
        GTEST_SKIP() << "npm install did not complete: "
                     << (installed ? utf8_lossy(installed->err) : std::string("timed out"));
    }
    const fs::path bin = scratch / "node_modules/.bin";
    const fs::path home = tmp.path() / "home";
    const fs::path folder = tmp.path() / "work";
    fs::create_directories(home);
    fs::create_directories(folder);
    testing::ScopedEnv env({{"PATH", bin.string() + ":" + platform::env_get("PATH").value_or("")},
                            {"HOME", home.string()},
                            {"XDG_STATE_HOME", (tmp.path() / "state").string()}});

    // Pi 0.73: what its help names, then a read-only run with an append that would print the
    // version if Pi read it as an option. The session header shows the run began.
    RunRequest pi = request_for(Harness::Pi, bin, folder);
    auto help = run(pi.executable, {"--help"}, kStartLimitSeconds);
    ASSERT_TRUE(help && help->exit_code == 0);
    pi.pi = pi_options_from_help(utf8_lossy(help->out));
    EXPECT_FALSE(pi.pi.session_id);
    EXPECT_FALSE(pi.pi.exclude_tools);
    EXPECT_TRUE(pi.pi.tools);
    pi.exec = false;
    pi.system_append = "--version";
    auto ran = start(pi, arguments_of(pi));
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 0) << utf8_lossy(ran->err);
    EXPECT_TRUE(starts_with(ran->out, R"({"type":"session")")) << ran->out;
    EXPECT_EQ(utf8_lossy(ran->err).find("Unknown option"), std::string::npos) << ran->err;

    // The same run with the options Pi 0.73 does not know, as the fake Pi fixture mimics.
    pi.pi = PiOptions{};
    ran = start(pi, arguments_of(pi));
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 1);
    EXPECT_NE(utf8_lossy(ran->err).find("Unknown options: --session-id, --exclude-tools"),
              std::string::npos)
        << ran->err;

    // Qwen Code: as a separate argument "--version" would be its option and print the
    // version; joined to its option it is the append, and the ACP session ends with its input.
    RunRequest qwen = request_for(Harness::Qwen, bin, folder);
    qwen.system_append = "--version";
    qwen.model = "ollama:--version";
    ran = start(qwen, arguments_of(qwen));
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 0) << utf8_lossy(ran->err);
    EXPECT_EQ(ran->out.find("0.15.10"), std::string::npos) << ran->out;

    std::vector<std::string> separate = {"--acp", "--append-system-prompt", "--version"};
    ran = start(qwen, separate);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(starts_with(ran->out, "0.15.10")) << ran->out;
}

}  // namespace
}  // namespace halvorns
