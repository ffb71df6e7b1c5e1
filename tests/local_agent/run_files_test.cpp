// Run files: names, places, contents, the write rule, clean-up after a failed step, the stale
// Codex profile sweep and the sweep of files left by an earlier launch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/text.h"
#include "local_agent/catalog.h"
#include "local_agent/command_line.h"
#include "local_agent/leftover_sweep.h"
#include "local_agent/run_files.h"
#include "local_agent/runs.h"
#include "platform/files.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Checks which files a run gets on disk, what they hold and when they go away. Each staging test
// builds a request, hands it to stage_run_files with the fixture's folders, compares the returned
// paths and contents, and gives the returned list to remove_run_files. All requests share one
// session id, and the names are built from it, so a case that skipped its removal would leave
// files in the way of the next. Later tests block a name with a folder to force a failure, then
// run the two sweeps over planted files and check what survives.
const std::string kSid = "0123abcd-4567-89ef-abcd-0123456789ab";

// GoogleTest builds a new fixture object for each test, so a change to places, such as the
// OpenClaw config path set halfway through PerHarnessFiles, does not reach another test.
struct Staging : ::testing::Test {
    TempDir dir;
    RunFilePlaces places;

    // The Codex folder sits beside the temp folder, not inside it, so temp_names() never lists a
    // Codex profile. Checks on profiles have to look in codex_home themselves.
    void SetUp() override {
        places.temp = dir.path() / "tmp";
        places.codex_home = dir.path() / "codex";
        fs::create_directories(places.temp);
        fs::create_directories(*places.codex_home);
    }

    // A plain request: no model, effort or MCP endpoint is set here, so each case adds just what
    // it tests. The prompt and the system append differ, so a file's contents show which of the
    // two went into it.
    RunRequest request(Harness h) {
        RunRequest r;
        r.session_id = kSid;
        r.harness = h;
        r.run_folder = "/work/repo";
        r.executable = "/bin/true";
        r.prompt = "Fix it";
        r.system_append = "Standing rules\n";
        r.permission_mode = PermissionMode::manual;
        r.settings = "{}";
        return r;
    }

    // Sets the address, the token and the flag together. Tests that turn the endpoint off again
    // clear the flag alone and leave the other two, which shows that the flag decides.
    static void with_mcp(RunRequest& r) {
        r.api_url = "https://api.example.com/mcp";
        r.api_token = "tok";
        r.halvorns_mcp = true;
    }

    static std::string read(const fs::path& p) { return platform::read_file(p).value_or("<none>"); }

    // Lists folders as well as files, which the failure test relies on to see its blocking folder.
    // The names are sorted because a directory iterator gives no fixed order.
    std::vector<std::string> temp_names() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(places.temp)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Staging, TheMcpFileIsPrivateAndPromptFilesCarryThePrompt) {
    RunRequest r = request(Harness::claude);
    with_mcp(r);
    auto staged = stage_run_files(r, places);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->claude_mcp, places.temp / ("halvorns-mcp-" + kSid + ".json"));
    EXPECT_EQ(
        read(staged->claude_mcp),
        R"({"mcpServers":{"halvorns":{"type":"http","url":"https://api.example.com/mcp","headers":{"Authorization":"Bearer tok"}}}})");
    // The request also has a prompt, a system append and settings, yet the MCP file is the sole
    // entry: for Claude the others get no file here.
    EXPECT_EQ(staged->all, std::vector<fs::path>{staged->claude_mcp});
#ifndef _WIN32  // no mode bits there
    // Readable by this user only: the file carries the token.
    struct stat st {};
    ASSERT_EQ(::stat(staged->claude_mcp.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field, so a regular file's
    // 0100600 compares as 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

    // No MCP endpoint, no file.
    r.halvorns_mcp = false;
    // The file staged above has to go before the next call, or the empty-folder check at the end
    // of the test would find it.
    remove_run_files(staged->all);
    EXPECT_TRUE(stage_run_files(r, places)->all.empty());

    // Prompt files: the prefixed prompt text for OpenClaw, the prompt alone for Grok and Droid.
    for (Harness h : {Harness::grok, Harness::droid, Harness::open_claw}) {
        // The Droid request also stages a system file, so the clean-up below must use the whole
        // list and not the prompt path alone.
        auto p = stage_run_files(request(h), places);
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(p->prompt_file, places.temp / ("halvorns-prompt-" + kSid + ".txt"));
        // For OpenClaw the system append comes first, then a rule, then the prompt. Of the three
        // newlines before the dashes, the first is the append's own ending.
        EXPECT_EQ(read(p->prompt_file),
                  h == Harness::open_claw ? "Standing rules\n\n\n---\n\nFix it" : "Fix it");
        remove_run_files(p->all);
    }
    EXPECT_TRUE(temp_names().empty());
}

// Each block stages for one harness and removes its files before the next begins, so the check of
// the temp folder at the very end covers all the blocks at once.
TEST_F(Staging, PerHarnessFiles) {
    const std::string own = "halvorns-" + kSid + "-";
    {
        // Codex: the run's settings in a profile, the service's tools approved in their own
        // server's table. The endpoint always has one; the local provider and the effort go
        // there only for a Codex that reads profiles, else on its command line.
        const std::string head =
            "# Written by Halvorns for one Codex run and removed when it ends.\n";
        // In TOML a key that follows a table header belongs to that table. The provider and effort
        // lines are top-level keys, so the expected text puts them before this block; after it
        // they would become settings of the server.
        const std::string server =
            "[mcp_servers.halvorns]\n"
            "url = \"https://api.example.com/mcp\"\n"
            "http_headers = { Authorization = \"Bearer tok\" }\n"
            "default_tools_approval_mode = \"approve\"\n";
        const std::string local = "model_provider = \"ollama\"\n";
        const std::string effort = "model_reasoning_effort = \"xhigh\"\n";
        struct Case {
            bool mcp, ollama, effort, profiles;
            std::optional<std::string> profile;  // nullopt: none staged
        };
        // The first row has an endpoint but no profile support and still gets a profile. The fifth
        // has a local model and an effort without that support and gets none. The last could use a
        // profile but has nothing to put in it.
        const Case cases[] = {
            {true, false, false, false, head + server},
            {true, true, true, true, head + local + effort + server},
            {false, true, true, true, head + local + effort},
            {false, false, true, true, head + effort},
            {false, true, true, false, std::nullopt},
            {false, false, false, true, std::nullopt},
        };
        for (const Case& c : cases) {
            RunRequest r = request(Harness::codex);
            if (c.mcp) with_mcp(r);
            if (c.ollama) r.model = "ollama:llama3";
            if (c.effort) r.effort = Effort::xhigh;
            r.codex_profiles = c.profiles;
            auto s = stage_run_files(r, places);
            ASSERT_TRUE(s) << s.error();
            // Nothing was staged for this row, so there is no content to compare and nothing to
            // remove.
            if (!c.profile) {
                EXPECT_TRUE(s->all.empty());
                continue;
            }
            EXPECT_EQ(s->codex_profile,
                      *places.codex_home / ("halvorns-run-" + kSid + ".config.toml"));
            EXPECT_EQ(read(s->codex_profile), *c.profile);
            EXPECT_EQ(s->all, std::vector<fs::path>{s->codex_profile});
            // Every row writes the same profile name, and the check further down needs the Codex
            // folder to be empty again.
            remove_run_files(s->all);
        }
        // With nowhere to put the profile, nothing is staged.
        RunRequest r = request(Harness::codex);
        with_mcp(r);
        // Works on a copy, so the fixture's own places keep their Codex folder for the blocks that
        // follow.
        RunFilePlaces homeless = places;
        homeless.codex_home.reset();
        auto s = stage_run_files(r, homeless);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "failed to stage the run's settings: no Codex settings folder");
        // Holds only if the rows above removed their profiles and the refused call wrote nothing
        // into the folder.
        EXPECT_TRUE(fs::is_empty(*places.codex_home));
    }
    {
        RunRequest r = request(Harness::droid);
        // The part before the colon picks the local provider and is cut off: the settings name the
        // model "qwen3" and build the id "custom:hv-ollama-qwen3" from it.
        r.model = "ollama:qwen3";
        with_mcp(r);
        auto s = stage_run_files(r, places);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->droid_settings, places.temp / (own + "droid-settings.json"));
        // The first literal needs the J delimiter because its text contains a closing parenthesis
        // followed by a quote, after "(Ollama", which would end a plain raw string there.
        EXPECT_EQ(
            read(s->droid_settings),
            R"J({"customModels":[{"model":"qwen3","displayName":"qwen3 (Ollama)","baseUrl":"http://127.0.0.1:11434/v1","apiKey":")J" +
                std::string(kOllamaPlaceholderApiKey) +
                R"(","provider":"generic-chat-completion-api","maxOutputTokens":8192,"id":"custom:hv-ollama-qwen3","index":0}],"mcp":{"mcpServers":{"halvorns":{"type":"http","url":"https://api.example.com/mcp","headers":{"Authorization":"Bearer tok"},"oauth":false}}}})");
        EXPECT_EQ(read(s->droid_system), "Standing rules\n");
        // The list follows the order prompt, settings, system file. The failure test below blocks
        // the last of these so that there are earlier files to clean up.
        EXPECT_EQ(s->all,
                  (std::vector<fs::path>{s->prompt_file, s->droid_settings, s->droid_system}));
        remove_run_files(s->all);
    }
    {
        // Neither a local model nor the endpoint: only the system file.
        auto s = stage_run_files(request(Harness::droid), places);
        EXPECT_TRUE(s->droid_settings.empty());
        EXPECT_EQ(s->droid_system, places.temp / (own + "droid-system.md"));
        remove_run_files(s->all);
        // A system append of white space only (no-break and ideographic spaces too) gets no
        // "--append-system-prompt-file", so no file either.
        RunRequest blank = request(Harness::droid);
        blank.system_append = " \u00a0\n\u3000";
        s = stage_run_files(blank, places);
        EXPECT_EQ(s->all, std::vector<fs::path>{s->prompt_file});
        remove_run_files(s->all);
    }
    {
        RunRequest r = request(Harness::open_claw);
        with_mcp(r);
        auto s = stage_run_files(r, places);
        EXPECT_EQ(
            read(s->openclaw_config),
            R"({"mcp":{"servers":{"halvorns":{"url":"https://api.example.com/mcp","transport":"streamable-http","headers":{"Authorization":"Bearer tok"}}}}})");
        // No user config path has been set yet, so the staged config has no "$include" and there
        // is no include root to report.
        EXPECT_FALSE(s->openclaw_include_root);
        remove_run_files(s->all);
        // This path is never created, so staging has to write it into the config without needing
        // the file to exist.
        const fs::path user = dir.path() / "home" / ".openclaw" / "openclaw.json";
        places.openclaw_user_config = user;
        r.model = "ollama:o";
        s = stage_run_files(r, places);
        // Dumping the path through Json escapes it, so a Windows path with backslashes still
        // matches. The local provider's address has no "/v1" here, unlike the one in the Droid
        // settings.
        EXPECT_EQ(
            read(s->openclaw_config),
            R"({"$include":)" + Json(user.string()).dump() +
                R"(,"models":{"providers":{"ollama":{"baseUrl":"http://127.0.0.1:11434","api":"ollama","apiKey":")" +
                std::string(kOpenClawOllamaPlaceholderApiKey) +
                R"(","models":[]}}},"mcp":{"servers":{"halvorns":{"url":"https://api.example.com/mcp","transport":"streamable-http","headers":{"Authorization":"Bearer tok"}}}}})");
        // The include root is the folder that holds the user's config, not the config file itself.
        EXPECT_EQ(s->openclaw_include_root, user.parent_path());
        remove_run_files(s->all);
    }
    {
        RunRequest r = request(Harness::cline);
        with_mcp(r);
        auto s = stage_run_files(r, places);
        // The transport is spelled "streamableHttp" for this harness, "streamable-http" for
        // OpenClaw and "http" for Claude and Droid, so the entries cannot be shared between them.
        EXPECT_EQ(
            read(s->cline_mcp),
            R"({"mcpServers":{"halvorns":{"type":"streamableHttp","url":"https://api.example.com/mcp","headers":{"Authorization":"Bearer tok"}}}})");
        remove_run_files(s->all);
    }
    {
        RunRequest r = request(Harness::dsh);
        // Only the first colon separates the provider. "ollama:ds:7b" gives the model "ds:7b", tag
        // included, in all the places the patch names it.
        r.model = "ollama:ds:7b";
        auto s = stage_run_files(r, places);
        EXPECT_EQ(read(s->dsh_patch),
                  "- id: llm-pi-ai\n"
                  "  config:\n"
                  "    providers:\n"
                  "      ollama:\n"
                  "        displayName: Ollama\n"
                  "        apiKeyEnv: HALVORNS_OLLAMA_KEY\n"
                  "        api: openai-completions\n"
                  "        baseURL: \"http://127.0.0.1:11434/v1\"\n"
                  "        models:\n"
                  "          - id: \"ds:7b\"\n"
                  "            name: \"ds:7b\"\n"
                  "            input: [text]\n"
                  "- id: agent-default-model\n"
                  "  config:\n"
                  "    provider: ollama\n"
                  "    model: \"ds:7b\"\n"
                  "- id: acp\n"
                  "  config:\n"
                  "    provider: ollama\n"
                  "    model: \"ds:7b\"\n");
        remove_run_files(s->all);
    }
    {
        // A non-Ollama model with the endpoint still gets the extension; the system append
        // goes in a file of its own, byte for byte.
        RunRequest r = request(Harness::pi);
        r.model = "gpt";
        with_mcp(r);
        auto s = stage_run_files(r, places);
        const std::string ext = read(s->pi_extension);
        EXPECT_TRUE(starts_with(ext,
                                "// Halvorns: one run's extension. Nothing here is written to "
                                "~/.pi.\n"));
        // The extension refers to the token through HALVORNS_TOKEN, where the JSON configs above
        // spell the token out.
        EXPECT_NE(ext.find("\"Bearer ${HALVORNS_TOKEN}\""), std::string::npos);
        // The Ollama key text is in the extension even though the model here is "gpt", so its
        // presence does not depend on the chosen model.
        EXPECT_NE(ext.find("apiKey: \"" + std::string(kOllamaPlaceholderApiKey) + "\""),
                  std::string::npos);
        EXPECT_EQ(s->pi_system, places.temp / (own + "pi-system.md"));
        EXPECT_EQ(read(s->pi_system), "Standing rules\n");
        EXPECT_EQ(s->all, (std::vector<fs::path>{s->pi_extension, s->pi_system}));
        remove_run_files(s->all);
        // With the endpoint off, a model that is not local and a blank append, each reason for a
        // file is gone and the list must be empty.
        r.halvorns_mcp = false;
        r.system_append = " \n";
        EXPECT_TRUE(stage_run_files(r, places)->all.empty());
        // Oh My Pi reads its system append the same way, and needs no extension.
        auto omp = stage_run_files(request(Harness::omp), places);
        // The file keeps the "pi-system.md" ending for this harness too, so the name alone does
        // not tell the two apart.
        EXPECT_EQ(omp->all, std::vector<fs::path>{places.temp / (own + "pi-system.md")});
        remove_run_files(omp->all);
    }
    EXPECT_TRUE(temp_names().empty());
}

TEST_F(Staging, ReplacesALeftoverOfTheSameName) {
    // This must match the name staging builds from the session id. The old text planted there is
    // longer than the new prompt, so a write that did not replace it whole would leave a tail
    // behind.
    const fs::path prompt = places.temp / ("halvorns-prompt-" + kSid + ".txt");
    { std::ofstream(prompt) << "an old and much longer prompt from a crashed run"; }
    auto s = stage_run_files(request(Harness::grok), places);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(read(prompt), "Fix it");
    remove_run_files(s->all);
#ifndef _WIN32  // std::filesystem under mingw makes no symbolic links
    // A link planted under the name is replaced too, never followed.
    const fs::path target = dir.path() / "target.txt";
    { std::ofstream(target) << "keep"; }
    // The link can be made only because the prompt file was removed just above; creating one over
    // an existing name fails.
    fs::create_symlink(target, prompt);
    s = stage_run_files(request(Harness::grok), places);
    ASSERT_TRUE(s);
    EXPECT_FALSE(fs::is_symlink(prompt));
    EXPECT_EQ(read(target), "keep");
    remove_run_files(s->all);
#endif
}

TEST_F(Staging, AFailedStepRemovesWhatWasWritten) {
    // The droid system file cannot be written: a non-empty folder holds its name.
    const std::string own = "halvorns-" + kSid + "-";
    fs::create_directories(places.temp / (own + "droid-system.md") / "x");
    // With a local model, Droid gets a prompt file and a settings file before the system file, so
    // the failure leaves two finished files to take back.
    RunRequest r = request(Harness::droid);
    r.model = "ollama:q";
    auto s = stage_run_files(r, places);
    ASSERT_FALSE(s);
    EXPECT_TRUE(starts_with(s.error(), "failed to stage the run's settings: ")) << s.error();
    // Just the blocking folder is left: both earlier files are gone, and the clean-up did not
    // touch what it had not written.
    EXPECT_EQ(temp_names(), std::vector<std::string>{own + "droid-system.md"});

    // The prompt file itself.
    fs::remove_all(places.temp);
    // Also makes the temp folder again, since create_directories adds missing parents. Clearing it
    // first takes away the previous step's obstacle.
    fs::create_directories(places.temp / ("halvorns-prompt-" + kSid + ".txt") / "x");
    s = stage_run_files(request(Harness::grok), places);
    ASSERT_FALSE(s);
    EXPECT_TRUE(starts_with(s.error(), "failed to stage the prompt: ")) << s.error();

    // The Claude MCP file, last.
    fs::remove_all(places.temp);
    fs::create_directories(places.temp / ("halvorns-mcp-" + kSid + ".json") / "x");
    r = request(Harness::claude);
    // Without the endpoint no MCP file would be staged, so the blocked name would not matter and
    // the call would not fail.
    with_mcp(r);
    s = stage_run_files(r, places);
    ASSERT_FALSE(s);
    EXPECT_TRUE(starts_with(s.error(), "failed to stage the MCP config: ")) << s.error();
}

// The ages of 9 and 7 hours put the cut-off somewhere between the two. The other entries are old
// enough to go but differ in name or kind.
TEST_F(Staging, OnlyStaleCodexRunProfilesAreRemoved) {
    const fs::path home = *places.codex_home;
    const auto now = fs::file_time_type::clock::now();
    // The stream is a temporary that closes at the end of its statement, before the time is set.
    // Closing it later could flush the text and make the file look new again.
    auto make = [&](const std::string& name, std::chrono::hours age) {
        std::ofstream(home / name) << "x";
        fs::last_write_time(home / name, now - age);
    };
    make("halvorns-run-old.config.toml", std::chrono::hours(9));
    make("halvorns-run-young.config.toml", std::chrono::hours(7));
    // Old enough, but it ends in ".toml" without ".config" before it, so the name does not match.
    make("halvorns-run-old.toml", std::chrono::hours(9));
    make("config.toml", std::chrono::hours(99));
    fs::create_directories(home / "halvorns-run-dir.config.toml");
#ifndef _WIN32  // std::filesystem under mingw cannot set a folder's time
    fs::last_write_time(home / "halvorns-run-dir.config.toml", now - std::chrono::hours(9));
#endif
    sweep_stale_codex_profiles(home, now);
    EXPECT_FALSE(fs::exists(home / "halvorns-run-old.config.toml"));
    EXPECT_TRUE(fs::exists(home / "halvorns-run-young.config.toml"));
    EXPECT_TRUE(fs::exists(home / "halvorns-run-old.toml"));
    EXPECT_TRUE(fs::exists(home / "config.toml"));
    EXPECT_TRUE(fs::exists(home / "halvorns-run-dir.config.toml"));
    sweep_stale_codex_profiles(dir.path() / "missing", now);  // no error
}

// Both lists are planted side by side and swept in one call, so each kept name shows one way of
// just missing the pattern.
TEST_F(Staging, TheSweepRemovesOnlyLeftoverRunFiles) {
    const std::string sid = "ABCDEF01-2345-6789-abcd-ef0123456789";
    // The id may use capitals, and one character after the last hyphen is enough. The 36 hyphens
    // show that the id is checked by length and by allowed characters, not by where its hyphens
    // stand.
    const std::vector<std::string> swept = {
        "halvorns-mcp-" + sid + ".json",
        "halvorns-prompt-" + sid + ".txt",
        "halvorns-" + sid + "-pi-run.ts",
        "halvorns-" + sid + "-x",
        "halvorns-" + std::string(36, '-') + "-.json",
    };
    // In order: an extra ending, an id of 35 characters, nothing after the last hyphen, no last
    // hyphen at all, a "g" that is not a hex digit in an id of the right length, and an unrelated
    // name.
    const std::vector<std::string> kept = {
        "halvorns-mcp-" + sid + ".json.bak",
        "halvorns-prompt-" + sid.substr(1) + ".txt",
        "halvorns-" + sid + "-",
        "halvorns-" + sid,
        "halvorns-" + sid.substr(0, 35) + "g-x",
        "other.txt",
    };
    for (const auto& n : swept) std::ofstream(places.temp / n) << "x";
    for (const auto& n : kept) std::ofstream(places.temp / n) << "x";
    fs::create_directories(places.temp / ("halvorns-" + sid + "-folder"));
    // This profile was written a moment ago and is still swept. Unlike sweep_stale_codex_profiles,
    // this sweep does not wait for a profile to age.
    std::ofstream(*places.codex_home / "halvorns-run-1.config.toml") << "x";
    std::ofstream(*places.codex_home / "config.toml") << "x";

    // The count covers both folders: five names from the temp folder plus one Codex profile makes
    // 6.
    EXPECT_EQ(sweep_leftover_run_files(places.temp, places.codex_home), swept.size() + 1);
    for (const auto& n : swept) EXPECT_FALSE(fs::exists(places.temp / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(places.temp / n)) << n;
    EXPECT_TRUE(fs::exists(places.temp / ("halvorns-" + sid + "-folder")));
    EXPECT_FALSE(fs::exists(*places.codex_home / "halvorns-run-1.config.toml"));
    EXPECT_TRUE(fs::exists(*places.codex_home / "config.toml"));
    // A second pass finds nothing to remove. The folder with a matching name is still there and is
    // not counted, and leaving out the Codex folder is allowed.
    EXPECT_EQ(sweep_leftover_run_files(places.temp, std::nullopt), 0u);
}

}  // namespace
}  // namespace halvorns
