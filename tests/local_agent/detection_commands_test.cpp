/*
 * Drives the detect_claude, detect_ollama and detect_harnesses commands through a driver client
 * and checks both the JSON they return and the lines they log. Each test builds a throw-away
 * Machine, installs fake programs whose answers it scripts, and then starts the driver with that
 * machine's environment. A program's answers can be changed between calls to the same driver, and
 * the next call has to report the new state. Log lines pile up over a test, so the checks at its
 * end also cover its earlier calls.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "local_agent/detection_support.h"
#include "platform/env.h"
#include "platform/program_paths.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

using testing::DriverClient;
using testing::DriverOptions;
using testing::FakeBin;
using testing::TempDir;

// A throw-away home with a PATH of its own (bin) and the user program folder (.local/bin).
struct Machine {
    // Must stay the first member: bin and user_bin are initialised from home.path(), and members
    // are initialised in the order they are declared.
    TempDir home;
    FakeBin bin{home.path() / "bin"};
    FakeBin user_bin{home.path() / ".local/bin"};

    // PATH names bin alone, so a program put in user_bin is found through detection's own look in
    // .local/bin, not through PATH. The entries of extra are applied last and replace the
    // defaults, as when a test passes a real folder for CODEX_HOME.
    DriverOptions options(std::map<std::string, std::optional<std::string>> extra = {}) const {
        DriverOptions o;
        o.env["PATH"] = bin.dir().string();
        o.env["CODEX_HOME"] = std::nullopt;
        for (auto& [k, v] : extra) o.env[k] = v;
        return o;
    }
    std::vector<std::string> log_lines() const { return testing::shell_log_lines(home.path()); }
    // Compares whole lines, not parts of them, so an expected line must spell out the complete log
    // text.
    bool logged(const std::string& line) const {
        auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// Where detection finds `name` in `folder`, in this system's form ("folder\\name.exe" there).
std::string program_in(const fs::path& folder, const std::string& name) {
    return platform::join_path(folder.string(), platform::executable_file_name(name));
}

// The user program folder of a home, as the driver forms it.
fs::path user_programs(const fs::path& home) {
    return platform::join_path(home.string(), ".local/bin");
}

// A text as a JSON string, quotes and escapes included (a Windows path has backslashes).
std::string quoted(const std::string& text) {
    // Lets a path be spliced into an expected answer that is compared with dump() character by
    // character; C:\x, for example, becomes "C:\\x" with its quotes.
    return Json(text).dump();
}

// A missing "ok" is recorded as a failure together with the full answer, and null is returned. An
// ASSERT_ macro cannot be used here, because it needs a function that returns void.
Json ok_of(const Json& answer) {
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", Json());
}

TEST(DetectCommands, NothingInstalledIsReportedAndLogged) {
    Machine m;
    DriverClient driver(m.home.path(), m.options());

    // Comparing the dumped text also fixes the order of the keys and the difference between a
    // null, an empty list and an absent field.
    EXPECT_EQ(ok_of(driver.call("detect_claude")).dump(),
              R"({"found":false,"path":null,"version":null,"meetsMin":false,)"
              R"("supportsEffort":false,"supportsChrome":false})");
    EXPECT_EQ(ok_of(driver.call("detect_ollama")).dump(),
              R"({"found":false,"path":null,"running":false,"models":[]})");

    const Json list = ok_of(driver.call("detect_harnesses"));
    // ASSERT rather than EXPECT, since the loop below indexes the list up to 13 and must not run
    // on a shorter one.
    ASSERT_EQ(list.size(), 14u);
    // The order of the answer is part of what is tested: later tests rely on claude at index 0 and
    // codex at index 1.
    const char* order[] = {"claude", "codex", "grok", "hermes", "opencode", "qwen",    "omp",
                           "pool",   "dsh",   "pi",   "droid",  "openclaw", "copilot", "cline"};
    for (std::size_t i = 0; i < 14; ++i) {
        EXPECT_EQ(list[i].dump(), std::string(R"({"harness":")") + order[i] +
                                      R"(","found":false,"path":null,"version":null,)"
                                      R"("usable":false,"meetsMin":false,"supportsEffort":false,)"
                                      R"("supportsChrome":false,"models":[],"defaultModel":null})");
    }
    const auto lines = m.log_lines();
    // One line comes from the detect_claude call and one from detect_harnesses, which logs its
    // claude entry under the detect_claude name.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "local-agent: detect_claude found no binary"),
              2);
    EXPECT_TRUE(m.logged("local-agent: detect_ollama found no binary"));
    // Starts at 1 because claude, at index 0, has no line under the detect_harnesses name.
    for (std::size_t i = 1; i < 14; ++i) {
        EXPECT_TRUE(
            m.logged(std::string("local-agent: detect_harnesses ") + order[i] + " found no binary"))
            << order[i];
    }
    // Fourteen harnesses less claude gives 13, so a repeated or additional detect_harnesses line
    // would fail here.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("local-agent: detect_harnesses ");
                            }),
              13);
}

TEST(DetectCommands, EveryHarnessInstalledAsLinksIsFoundWithItsVersionAndModels) {
    Machine m;
    for (const char* id : {"codex", "grok", "hermes", "opencode", "qwen", "omp", "pool", "dsh",
                           "pi", "droid", "openclaw", "copilot", "cline", "ollama"}) {
        m.bin.install(id, id);
    }
    m.user_bin.install("claude", "claude");
    m.bin.install("claude");  // in PATH too, but the user program folder wins
    const fs::path codex_home = m.home.path() / "codex-home";
    fs::create_directories(codex_home);
    // The model key stands before the [tui] header and so belongs to the top level of the TOML
    // file; it is the value expected back as codex's defaultModel.
    testing::write_text(codex_home / "config.toml", "model = 'gpt-5.1-codex-max'\n[tui]\n");
    DriverClient driver(m.home.path(), m.options({{"CODEX_HOME", codex_home.string()}}));

    const Json list = ok_of(driver.call("detect_harnesses"));
    ASSERT_EQ(list.size(), 14u);
    const std::string bin = m.bin.dir().string();
    const std::string claude_path = program_in(user_programs(m.home.path()), "claude");
    // The version is the normalised "2.1.230", while the log line checked at the end of this test
    // keeps the program's raw "2.1.230 (Claude Code)".
    EXPECT_EQ(list[0].dump(), R"({"harness":"claude","found":true,"path":)" + quoted(claude_path) +
                                  R"(,"version":"2.1.230","usable":true,"meetsMin":true,)"
                                  R"("supportsEffort":true,"supportsChrome":true,"models":[],)"
                                  R"("defaultModel":null})");
    const Json& codex = list[1];
    EXPECT_EQ(codex["path"], program_in(bin, "codex"));
    EXPECT_EQ(codex["version"], "0.46.0");
    EXPECT_EQ(codex["usable"], true);
    EXPECT_EQ(codex["defaultModel"], "gpt-5.1-codex-max");
    ASSERT_EQ(codex["models"].size(), 7u);
    EXPECT_EQ(codex["models"][0].dump(), R"({"id":"gpt-5.1","label":"gpt-5.1"})");
    // An Ollama model offered for codex carries the "ollama:" prefix in its id but not in its
    // label.
    EXPECT_EQ(codex["models"][6].dump(), R"({"id":"ollama:qwen3:8b","label":"qwen3:8b"})");

    struct Want {
        const char* version;
        std::size_t models;
        Json default_model;
    };
    // Rows are matched to the answer by position, so they must follow the harness order; a nullptr
    // default is compared as JSON null.
    const Want want[] = {
        {"2.1.230", 0, nullptr},
        {"0.46.0", 7, "gpt-5.1-codex-max"},
        {"1.4.2", 2, "grok-code-fast-1"},
        {"0.9.1", 0, nullptr},
        {"0.15.31", 3, nullptr},
        {"0.2.1", 0, nullptr},
        {"4.2.1", 2, nullptr},
        {"1.0.7", 0, nullptr},
        {"0.3.0", 0, nullptr},
        {"0.12.4", 0, nullptr},
        {"0.22.3", 0, nullptr},
        {"2025.11.9", 0, nullptr},
        {"0.0.354", 0, nullptr},
        {"1.0.5", 0, nullptr},
    };
    for (std::size_t i = 0; i < 14; ++i) {
        const Json& d = list[i];
        const std::string id = d["harness"];
        EXPECT_EQ(d["found"], true) << id;
        EXPECT_EQ(d["usable"], true) << id;
        EXPECT_EQ(d["version"], want[i].version) << id;
        EXPECT_EQ(d["models"].size(), want[i].models) << id;
        EXPECT_EQ(d["defaultModel"], want[i].default_model) << id;
        // Claude is left out because it sits in the user program folder and its whole entry was
        // compared above. For the others meetsMin stays false although they are found and usable,
        // so it does not signal a broken program there.
        if (i > 0) {
            EXPECT_EQ(d["path"], program_in(bin, id));
            EXPECT_EQ(d["meetsMin"], false) << id;
        }
    }
    EXPECT_TRUE(m.logged("local-agent: detect_claude path=" + claude_path +
                         " version=2.1.230 (Claude Code) meets_min=true effort=true chrome=true"));
    EXPECT_TRUE(m.logged("local-agent: detect_harnesses codex path=" + program_in(bin, "codex") +
                         " version=0.46.0 usable=true models=7 default=gpt-5.1-codex-max"));
    // A null default model is logged as "?".
    EXPECT_TRUE(m.logged("local-agent: detect_harnesses qwen path=" + program_in(bin, "qwen") +
                         " version=0.2.1 usable=true models=0 default=?"));
    // This test calls nothing but detect_harnesses, so the line shows that it runs the Ollama
    // detection as well.
    EXPECT_TRUE(m.logged("local-agent: detect_ollama path=" + program_in(bin, "ollama") +
                         " running=true models=2"));
}

TEST(DetectCommands, ClaudeVersionDecidesTheHelpProbes) {
    Machine m;
    m.bin.install("claude", "claude");
    m.bin.record_calls("claude");
    const std::string path = program_in(m.bin.dir(), "claude");
    DriverClient driver(m.home.path(), m.options());

    m.bin.answer("claude", "--version", "2.1.222 (Claude Code)\n");
    // The j delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, after "Claude Code", which would end a plain raw string there. The version is
    // reported raw here, without its line break.
    EXPECT_EQ(ok_of(driver.call("detect_claude")).dump(),
              R"({"found":true,"path":)" + quoted(path) +
                  R"j(,"version":"2.1.222 (Claude Code)","meetsMin":false,)j"
                  R"("supportsEffort":false,"supportsChrome":false})");
    EXPECT_EQ(m.bin.calls("claude"), "--version\n");  // no help probe below the minimum

    m.bin.answer("claude", "--version", "2.2.0\n");
    // The help text names --effort but no Chrome option, so the two support flags must come out
    // different.
    m.bin.answer("claude", "--help", "Options:\n  --effort <level>\n");
    const Json d = ok_of(driver.call("detect_claude"));
    EXPECT_EQ(d["meetsMin"], true);
    EXPECT_EQ(d["supportsEffort"], true);
    EXPECT_EQ(d["supportsChrome"], false);

    // A version that does not normalise is reported raw by detect_harnesses; a failing version
    // query gives null and "?" in the log.
    m.bin.answer("claude", "--version", "nightly-build\n");
    EXPECT_EQ(ok_of(driver.call("detect_harnesses"))[0]["version"], "nightly-build");
    m.bin.answer("claude", "--version", "", "crashed\n", 134);
    const Json failed = ok_of(driver.call("detect_harnesses"))[0];
    // Found depends on the file being there, not on its running: the failed version query costs
    // the version and usable, but not found.
    EXPECT_EQ(failed["found"], true);
    EXPECT_EQ(failed["version"], nullptr);
    EXPECT_EQ(failed["usable"], false);
    EXPECT_TRUE(
        m.logged("local-agent: detect_claude path=" + path +
                 " version=2.1.222 (Claude Code) meets_min=false effort=false chrome=false"));
    // Logged by the detect_harnesses call with the failing version query.
    EXPECT_TRUE(m.logged("local-agent: detect_claude path=" + path +
                         " version=? meets_min=false effort=false chrome=false"));
}

TEST(DetectCommands, MisbehavingHarnessesYieldFalseNullOrEmpty) {
    Machine m;
    // Binary junk for every probe.
    m.bin.install("grok");
    // The length is given because the text starts with a zero byte; without it the string would
    // end there and be empty.
    const std::string junk("\x00\xff\xfe\x1b[2J\x80\x81", 8);
    for (const char* key : {"--version", "--help", "models"}) m.bin.answer("grok", key, junk, junk);
    // A version query that hangs past its limit; the rest works.
    m.bin.install("opencode", "opencode");
    // The 30-second pause is far longer than the 9 seconds allowed for the whole detection below,
    // so the run must give up on this query instead of waiting for its 1.0.0.
    m.bin.answer("opencode", "--version", "1.0.0\n", "", 0, 30);
    // Help and listing exit non-zero.
    m.bin.install("omp", "omp");
    // The listing is well-formed, but its exit code is 1, so the model must not turn up in the
    // result.
    m.bin.answer("omp", "models --json", R"({"models":[{"selector":"a/b"}]})", "", 1);
    // Prints nothing at all and succeeds.
    m.bin.install("pi");
    for (const char* key : {"--version", "--help"}) m.bin.answer("pi", key, "");
    // Not a program: a folder of the name, and a file that cannot be started (without the
    // execute permission where there is one).
    fs::create_directories(m.bin.program("qwen"));
    testing::write_text(m.bin.program("cline"), "#!/bin/sh\necho 1.0.0\n");
#ifndef _WIN32
    // Takes away the execute permission explicitly, so that starting the file fails whatever mode
    // it was created with.
    fs::permissions(m.bin.program("cline"), fs::perms::owner_read | fs::perms::owner_write);
#endif
    DriverClient driver(m.home.path(), m.options());

    const auto start = std::chrono::steady_clock::now();
    const Json list = ok_of(driver.call("detect_harnesses"));
    // Bounds the whole detection, not one probe: the hanging opencode query may hold up the answer
    // for its own limit, not for its full pause.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    ASSERT_EQ(list.size(), 14u);
    // Looks an entry up by its id instead of its position and returns a copy, or null if no entry
    // has that id.
    auto entry = [&](const char* id) {
        for (const Json& d : list) {
            if (d["harness"] == id) return d;
        }
        return Json();
    };
    const Json grok = entry("grok");
    EXPECT_EQ(grok["found"], true);
    EXPECT_EQ(grok["version"], nullptr);
    EXPECT_EQ(grok["usable"], false);
    EXPECT_EQ(grok["models"], Json::array());
    const Json opencode = entry("opencode");
    EXPECT_EQ(opencode["version"], nullptr);
    // The timed-out version query costs nothing but the version: opencode stays usable and keeps
    // its three models.
    EXPECT_EQ(opencode["usable"], true);
    EXPECT_EQ(opencode["models"].size(), 3u);
    const Json omp = entry("omp");
    // A failed model listing empties the models but does not make the harness unusable.
    EXPECT_EQ(omp["usable"], true);
    EXPECT_EQ(omp["models"], Json::array());
    EXPECT_EQ(entry("pi")["version"], nullptr);
    EXPECT_EQ(entry("pi")["usable"], false);
    // A folder with the program's name does not count as a program.
    EXPECT_EQ(entry("qwen")["found"], false);
    const Json cline = entry("cline");
    EXPECT_EQ(cline["found"], true);  // a regular file, even if it cannot be started
    EXPECT_EQ(cline["version"], nullptr);
    EXPECT_EQ(cline["usable"], false);
}

TEST(DetectCommands, OllamaInItsDefaultLocationWithTheServerDown) {
    Machine m;
#ifdef _WIN32
    // Its per-user install under LOCALAPPDATA, which the driver client puts at .local/state.
    const std::string path =
        platform::join_path((m.home.path() / ".local/state").string(),
                            "Programs/Ollama/" + platform::executable_file_name("ollama"));
#else
    const std::string path = program_in(user_programs(m.home.path()), "ollama");
#endif
    // The folder is taken from the expected path, so the fake program sits exactly where the
    // answer must point, while the folder on PATH stays empty.
    FakeBin place{fs::path(path).parent_path()};
    place.install("ollama");
    // A failing "list" is how a stopped server shows itself: the program still counts as found,
    // with running false and no models.
    place.answer("ollama", "list", "", "Error: could not connect to ollama app\n", 1);
    DriverClient driver(m.home.path(), m.options());
    EXPECT_EQ(ok_of(driver.call("detect_ollama")).dump(),
              R"({"found":true,"path":)" + quoted(path) + R"(,"running":false,"models":[]})");
    // The header row is skipped and the first column is the model name. Three rows with qwen3:8b
    // twice give two models, in the order they first appear.
    place.answer("ollama", "list",
                 "NAME ID SIZE MODIFIED\nqwen3:8b 1 2 3\nqwen3:8b 1 2 3\nllama3.2 1 2 3\n");
    EXPECT_EQ(ok_of(driver.call("detect_ollama"))["models"].dump(),
              R"([{"id":"ollama:qwen3:8b","label":"qwen3:8b"},)"
              R"({"id":"ollama:llama3.2","label":"llama3.2"}])");
    EXPECT_TRUE(m.logged("local-agent: detect_ollama path=" + path + " running=false models=0"));
    EXPECT_TRUE(m.logged("local-agent: detect_ollama path=" + path + " running=true models=2"));
}

}  // namespace
}  // namespace halvorns
