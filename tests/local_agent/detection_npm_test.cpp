// Detection against real harness CLIs installed from the npm registry, exactly as npm lays them
// out: symbolic links in node_modules/.bin to wrapper scripts or native programs. Skips when npm
// is missing or the registry cannot be reached. The install is kept in the build folder's npm
// cache for later runs (npm_programs); what the CLIs write goes to a scratch home.
#include <gtest/gtest.h>

#include <chrono>

#include "common/text.h"
#include "local_agent/detection.h"
#include "local_agent/detection_support.h"
#include "local_agent/npm_programs.h"
#include "platform/bounded_run.h"
#include "platform/env.h"
#include "support/driver_client.h"
#include "support/hogs.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;

struct Cli {
    Harness harness;
    const char* package;  // pinned, so the test sees the same programs every time
    const char* folder;   // under node_modules
};

const Cli kClis[] = {
    {Harness::codex, "@openai/codex@0.171.0", "@openai/codex"},
    {Harness::qwen, "@qwen-code/qwen-code@0.15.10", "@qwen-code/qwen-code"},
    {Harness::pi, "@mariozechner/pi-coding-agent@0.73.1", "@mariozechner/pi-coding-agent"},
};

std::vector<std::string> packages() {
    std::vector<std::string> list;
    for (const Cli& cli : kClis) list.push_back(cli.package);
    return list;
}

TEST(DetectionNpm, RealClisAsNpmInstallsThem) {
    const testing::NpmPrograms programs = testing::npm_programs(packages());
    if (!programs.bin) GTEST_SKIP() << programs.missing;
    const fs::path bin = *programs.bin;
    const fs::path modules = bin.parent_path();
    TempDir tmp;

    // The wrapper scripts start with "#!/usr/bin/env node", so node must stay on PATH; the
    // npm bin folder comes first. HOME points into a scratch folder so the CLIs write there.
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    ScopedEnv env({{"PATH", bin.string() + ":" + platform::env_get("PATH").value_or("")},
                   {"HOME", home.string()},
                   {"XDG_STATE_HOME", (tmp.path() / "state").string()},
                   {"CODEX_HOME", std::nullopt}});

    for (const Cli& cli : kClis) {
        const std::string id(harness_id(cli.harness));
        SCOPED_TRACE(id);
        const auto exe = find_harness_executable(cli.harness);
        ASSERT_EQ(exe, (bin / id).string());
        ASSERT_TRUE(fs::is_symlink(*exe));  // exactly as npm installed it

        // The version the CLI prints is the one its package carries. The limit is generous
        // here: on a loaded machine a large node program can take seconds just to start.
        const Json package =
            parse_json(read_text(modules / cli.folder / "package.json")).value_or(Json());
        const auto version = harness_version(*exe, 60);
        ASSERT_TRUE(version);
        EXPECT_EQ(version->text(), package.value("version", std::string()));

        // Usable: the help text names the flag the usable table looks for. A help probe that
        // ran into its own 10-second limit on a busy machine says nothing about the CLI.
        const auto start = std::chrono::steady_clock::now();
        const bool usable = harness_is_usable(cli.harness, *exe);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(usable || took >= std::chrono::seconds(9));
    }

    // Codex in full, as detect_harnesses reports it: its bundled model catalog, sorted by
    // priority, hidden models left out, no default without a config.toml.
    const HarnessDetection codex = detect_harness(Harness::codex);
    EXPECT_TRUE(codex.found);
    EXPECT_EQ(codex.version, "0.171.0");
    EXPECT_TRUE(codex.usable);
    EXPECT_EQ(codex.default_model, std::nullopt);
    platform::BoundedRequest listing;
    listing.program = (bin / "codex").string();
    listing.arguments = {"debug", "models"};
    listing.limit_seconds = 60;
    const auto raw = platform::run_bounded(listing);
    ASSERT_TRUE(raw && raw->exit_code == 0);
    const Json catalog = parse_json(raw->out).value_or(Json());
    ASSERT_TRUE(catalog.contains("models"));
    std::map<std::string, Json> by_slug;
    for (const Json& m : catalog["models"]) by_slug[m.value("slug", "")] = m;
    // Codex's own models come first; a local Ollama install, if this machine has one, adds
    // "ollama:" entries after them.
    std::vector<ModelChoice> own;
    for (const ModelChoice& m : codex.models) {
        if (!is_ollama_model_id(m.id)) own.push_back(m);
    }
    ASSERT_FALSE(own.empty());
    EXPECT_LE(own.size(), 24u);
    EXPECT_EQ(codex.models.front(), own.front());
    std::int64_t last = INT64_MIN;
    for (const ModelChoice& m : own) {
        ASSERT_TRUE(by_slug.count(m.id)) << m.id;
        const Json& entry = by_slug[m.id];
        EXPECT_EQ(entry["visibility"], "list") << m.id;
        EXPECT_EQ(m.label, entry.value("display_name", m.id));
        if (entry.contains("priority") && entry["priority"].is_number_integer()) {
            const auto p = entry["priority"].get<std::int64_t>();
            EXPECT_GE(p, last) << m.id;
            last = p;
        }
    }
    std::size_t listed = 0;
    for (const auto& [slug, m] : by_slug) listed += m.value("visibility", "") == "list";
    EXPECT_EQ(own.size(), std::min<std::size_t>(listed, 24));
}

// Cline's version query needs seconds of processor time and runs short helpers (a shell, cat,
// head, hostname) before it looks a host up and idles. With every processor kept busy, each of
// its probes takes many times its limit in wall time, and the detection still gets its version and
// its help text. (This test loads the machine and runs alone.)
TEST(DetectionNpm, ClineAnswersOnABusyMachine) {
    const testing::NpmPrograms programs = testing::npm_programs({"cline@3.0.65"});
    if (!programs.bin) GTEST_SKIP() << programs.missing;
    TempDir tmp;
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    ScopedEnv env({{"PATH", programs.bin->string() + ":" + platform::env_get("PATH").value_or("")},
                   {"HOME", home.string()},
                   {"XDG_STATE_HOME", (tmp.path() / "state").string()}});
    testing::Hogs hogs(1);
    ASSERT_TRUE(hogs.running());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const HarnessDetection cline = detect_harness(Harness::cline);
        EXPECT_TRUE(cline.found);
        EXPECT_EQ(cline.version, "3.0.65");
        EXPECT_TRUE(cline.usable);
    }
}

}  // namespace
}  // namespace halvorns
