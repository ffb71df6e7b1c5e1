// The command lines of Pi and Qwen Code against the real programs from the npm registry: a
// system append that reads as an option stays the append, and a Pi release without
// "--session-id" and "--exclude-tools" starts. Skips when the programs cannot be installed.
#include <gtest/gtest.h>

#include "common/text.h"
#include "local_agent/command_line.h"
#include "local_agent/harnesses/pi.h"
#include "local_agent/npm_programs.h"
#include "local_agent/run_files.h"
#include "platform/bounded_run.h"
#include "platform/env.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Pinned, so the test sees the same programs every time.
const std::vector<std::string> kPackages = {"@mariozechner/pi-coding-agent@0.73.1",
                                            "@qwen-code/qwen-code@0.15.10"};

// A large node program can take many seconds to start on a loaded machine.
constexpr int kStartLimitSeconds = 120;

std::optional<platform::BoundedOutput> run(const std::string& program,
                                           std::vector<std::string> args, int limit_seconds,
                                           platform::EnvChanges env = {},
                                           std::optional<std::string> folder = std::nullopt) {
    platform::BoundedRequest request;
    request.program = program;
    request.arguments = std::move(args);
    request.limit_seconds = limit_seconds;
    request.environment = std::move(env);
    request.working_folder = std::move(folder);
    return platform::run_bounded(request);
}

RunRequest request_for(Harness h, const fs::path& bin, const fs::path& folder) {
    RunRequest r;
    r.session_id = "0123abcd-4567-89ef-0123-456789abcdef";
    r.harness = h;
    r.run_folder = folder.string();
    r.executable = (bin / harness_id(h)).string();
    r.prompt = "Say hello";
    r.permission_mode = PermissionMode::manual;
    r.settings = R"({"permissions":{"allow":[]}})";
    return r;
}

// The run files of a run, staged in `temp`.
RunFilePaths staged(const RunRequest& r, const fs::path& temp) {
    RunFilePlaces places;
    places.temp = temp;
    auto files = stage_run_files(r, places);
    EXPECT_TRUE(files) << files.error();
    return files ? *files : RunFilePaths{};
}

// Starts the process of a run with its standard input closed, in the run's own environment
// with `home` as HOME.
std::optional<platform::BoundedOutput> start(const RunRequest& r,
                                             const std::vector<std::string>& arguments,
                                             const fs::path& home, const RunFilePaths& files = {}) {
    RunFilePlaces places;
    places.temp = fs::temp_directory_path();
    platform::SpawnRequest spawn = build_command(r, places, files);
    spawn.environment.set("HOME", home.string()).set("PI_OFFLINE", "1");
    return run(spawn.program, arguments, kStartLimitSeconds, std::move(spawn.environment),
               spawn.working_folder);
}

std::vector<std::string> arguments_of(const RunRequest& r, const RunFilePaths& files = {}) {
    RunFilePlaces places;
    places.temp = fs::temp_directory_path();
    return build_command(r, places, files).arguments;
}

TEST(CommandLineNpm, RealPiAndQwenCodeTakeTheAppendAsText) {
    const testing::NpmPrograms programs = testing::npm_programs(kPackages);
    if (!programs.bin) GTEST_SKIP() << programs.missing;
    const fs::path bin = *programs.bin;
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path folder = tmp.path() / "work";
    fs::create_directories(home);
    fs::create_directories(folder);

    // Pi 0.73: what its help names (it prints its help on standard error), then a read-only run
    // with an append that would print the version if Pi read it as an option. The session header
    // shows the run began.
    RunRequest pi = request_for(Harness::pi, bin, folder);
    auto help = run(pi.executable, {"--help"}, kStartLimitSeconds,
                    platform::EnvChanges{}.set("HOME", home.string()));
    ASSERT_TRUE(help && help->exit_code == 0);
    pi.pi = pi_options_from_help(utf8_lossy(help->out) + utf8_lossy(help->err));
    EXPECT_FALSE(pi.pi.session_id);
    EXPECT_FALSE(pi.pi.exclude_tools);
    EXPECT_TRUE(pi.pi.tools);
    pi.exec = false;
    pi.system_append = "--version";
    const RunFilePaths pi_files = staged(pi, tmp.path());
    auto ran = start(pi, arguments_of(pi, pi_files), home, pi_files);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 0) << utf8_lossy(ran->err);
    EXPECT_TRUE(starts_with(ran->out, R"({"type":"session")")) << ran->out;
    EXPECT_EQ(utf8_lossy(ran->err).find("Unknown option"), std::string::npos) << ran->err;

    // The same run with the options Pi 0.73 does not know, as the fake Pi fixture mimics.
    pi.pi = PiOptions{};
    ran = start(pi, arguments_of(pi, pi_files), home, pi_files);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 1);
    EXPECT_NE(utf8_lossy(ran->err).find("Unknown options: --session-id, --exclude-tools"),
              std::string::npos)
        << ran->err;

    // Qwen Code: as a separate argument "--version" would be its option and print the
    // version; joined to its option it is the append, and the ACP session ends with its input.
    RunRequest qwen = request_for(Harness::qwen, bin, folder);
    qwen.system_append = "--version";
    qwen.model = "ollama:--version";
    ran = start(qwen, arguments_of(qwen), home);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 0) << utf8_lossy(ran->err);
    EXPECT_EQ(ran->out.find("0.15.10"), std::string::npos) << ran->out;

    std::vector<std::string> separate = {"--acp", "--append-system-prompt", "--version"};
    ran = start(qwen, separate, home);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(starts_with(ran->out, "0.15.10")) << ran->out;
}

}  // namespace
}  // namespace halvorns
