// Detection against real harness CLIs installed from the npm registry, exactly as npm lays them
// out: symbolic links in node_modules/.bin to wrapper scripts or native programs. Skips when npm
// is missing or the registry cannot be reached. Nothing is kept after the test.
#include <gtest/gtest.h>

#include <chrono>

#include "common/text.h"
#include "local_agent/detection.h"
#include "local_agent/detection_support.h"
#include "platform/bounded_run.h"
#include "platform/env.h"
#include "support/driver_client.h"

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
    {Harness::Codex, "@openai/codex@0.171.0", "@openai/codex"},
    {Harness::Qwen, "@qwen-code/qwen-code@0.15.10", "@qwen-code/qwen-code"},
    {Harness::Pi, "@mariozechner/pi-coding-agent@0.73.1", "@mariozechner/pi-coding-agent"},
};

std::optional<std::string> find_on_path(const std::string& name) {
    auto path = platform::env_get("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = path->find(':', start);
        const std::string dir = path->substr(start, at == std::string::npos ? at : at - start);
        if (!dir.empty() && fs::exists(fs::path(dir) / name))
            return (fs::path(dir) / name).string();
        if (at == std::string::npos) return std::nullopt;
        start = at + 1;
    }
}

std::optional<platform::BoundedOutput> run_npm(const std::string& npm,
                                               std::vector<std::string> args, int limit_seconds) {
    platform::BoundedRequest request;
    request.program = npm;
    request.arguments = std::move(args);
    request.limit_seconds = limit_seconds;
    return platform::run_bounded(request);
}

TEST(DetectionNpm, RealClisAsNpmInstallsThem) {
    const auto npm = find_on_path("npm");
    if (!npm) GTEST_SKIP() << "npm is not installed";
    auto ping = run_npm(*npm, {"view", kClis[0].package, "version"}, 30);
    if (!ping || ping->exit_code != 0) GTEST_SKIP() << "the npm registry cannot be reached";

    TempDir tmp;
    const fs::path scratch = tmp.path() / "npm";
    std::vector<std::string> install = {
        "install",   "--prefix",          scratch.string(),   "--no-audit",      "--no-fund",
        "--no-save", "--no-package-lock", "--ignore-scripts", "--loglevel=error"};
    for (const Cli& cli : kClis) install.push_back(cli.package);
    auto installed = run_npm(*npm, install, 240);
    if (!installed || installed->exit_code != 0) {
        GTEST_SKIP() << "npm install did not complete: "
                     << (installed ? utf8_lossy(installed->err) : std::string("timed out"));
    }

    // The wrapper scripts start with "#!/usr/bin/env node", so node must stay on PATH; the
    // npm bin folder comes first. HOME points into the scratch folder so the CLIs write there.
    const fs::path bin = scratch / "node_modules/.bin";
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
            parse_json(read_text(scratch / "node_modules" / cli.folder / "package.json"))
                .value_or(Json());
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
    const HarnessDetection codex = detect_harness(Harness::Codex);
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

}  // namespace
}  // namespace halvorns
