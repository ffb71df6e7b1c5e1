// Whole runs of the real harness programs, installed from npm, through the driver: a run on an
// "ollama:" model talks to a stand-in model server of ours on the fixed local model address,
// which answers with one scripted turn (a tool call that writes a file, then a closing text).
// Each run checks what the page sees (permission questions, the exit), what the harness did
// (the file), what reached the server (the model name; never a provider key from the shell's
// own environment) and what is left afterwards (no process, no run file).
//
// These tests need npm and the registry (skipped without them) and the local model port free
// (skipped when something else, a real Ollama say, listens there). CTest runs them one at a
// time: they share that port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/digest.h"
#include "common/text.h"
#include "local_agent/npm_programs.h"
#include "platform/bounded_run.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/program_paths.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DriverClient;
using testing::DriverOptions;
using testing::TempDir;

// Pinned, so every run sees the same programs.
const std::vector<std::string> kPackages = {
    "@anthropic-ai/claude-code@2.1.346",    "@openai/codex@0.177.3",
    "@qwen-code/qwen-code@0.15.10",         "cline@3.0.65",
    "@mariozechner/pi-coding-agent@0.73.1",
};
// An earlier Codex release, on its own (one install holds one version of a package).
const std::vector<std::string> kOlderCodex = {"@openai/codex@0.172.0"};

// Codex has deprecated its "-c" overrides. Runs are started through this stand-in for a Codex
// that has dropped them: it refuses the option as clap does an unknown one and otherwise is the
// real program.
constexpr const char* kCodexWithoutOverrides = R"(#!/bin/sh
for arg in "$@"; do
    case "$arg" in
        -c|--config|--config=*|-c*) echo "error: unexpected argument '$arg' found" >&2; exit 2 ;;
    esac
done
exec "$HALVORNS_E2E_CODEX" "$@"
)";

constexpr const char* kModel = "e2e-coder";
constexpr const char* kContent = "written by the stand-in model";
constexpr const char* kClosingText = "Done: the file is written.";  // the stand-in's last word
constexpr const char* kPrompt =
    "Create hello.txt with the agreed text, then say that you are done.";

// Provider settings a user may have in the shell's own environment. No run may carry them to
// the model server; the addresses would send a run that kept them somewhere that answers nothing.
const std::map<std::string, std::string> kUserProviderEnv = {
    {"ANTHROPIC_API_KEY", "sk-ant-sentinel-anthropic-api-key"},
    {"ANTHROPIC_AUTH_TOKEN", "sentinel-anthropic-auth-token"},
    {"ANTHROPIC_BASE_URL", "http://127.0.0.1:9/sentinel-anthropic"},
    {"CLAUDE_CODE_OAUTH_TOKEN", "sentinel-claude-oauth-token"},
    {"OPENAI_API_KEY", "sk-sentinel-openai-api-key"},
    {"OPENAI_BASE_URL", "http://127.0.0.1:9/sentinel-openai"},
    {"CODEX_API_KEY", "sentinel-codex-api-key"},
    {"CLINE_API_KEY", "sentinel-cline-api-key"},
    {"DASHSCOPE_API_KEY", "sentinel-dashscope-api-key"},
    {"OPENROUTER_API_KEY", "sentinel-openrouter-api-key"},
    {"GEMINI_API_KEY", "sentinel-gemini-api-key"},
    {"CODEX_OSS_BASE_URL", "http://127.0.0.1:9/sentinel-codex-oss"},
};

// Switches a user may have set that send a harness to another cloud or another local port; a
// run on a local model that kept one would never reach the stand-in.
const std::map<std::string, std::string> kUserProviderSwitches = {
    {"CLAUDE_CODE_USE_BEDROCK", "1"},
    {"CLAUDE_CODE_USE_VERTEX", "1"},
    {"CLAUDE_CODE_USE_FOUNDRY", "1"},
    {"CODEX_OSS_PORT", "9"},
};

// The service's MCP endpoint, answered by the stand-in on the local model port.
constexpr const char* kServiceUrl = "http://127.0.0.1:11434/mcp";
constexpr const char* kServiceToken = "e2e-service-token";

// The model APIs of the stand-in; listings and health checks are not model calls.
bool is_model_call(const std::string& path) {
    for (const char* api : {"/v1/messages", "/v1/chat/completions", "/v1/responses", "/api/chat"}) {
        if (starts_with(path, api) && !starts_with(path, "/v1/messages/count_tokens")) return true;
    }
    return false;
}

// The stand-in model server, one per run (each run writes its own file).
class ModelServer {
  public:
    ModelServer(const fs::path& log, const fs::path& file) : log_(log) {
        platform::SpawnRequest req;
        req.program = platform::find_program("python3").value_or("python3");
        req.arguments = {testing::fixture("model_server/model_server.py").string(),
                         "--port",
                         "11434",
                         "--log",
                         log.string(),
                         "--file",
                         file.string(),
                         "--content",
                         kContent,
                         "--model",
                         kModel};
        auto child = platform::spawn(req);
        if (!child) {
            missing_ = "python3 could not be started: " + child.error();
            return;
        }
        child_.emplace(std::move(child).value());
        std::string first;
        char c = 0;
        while (first.find('\n') == std::string::npos && child_->stdout_pipe().read(&c, 1) == 1) {
            first += c;
        }
        if (first != "{\"ready\": true}\n") {
            missing_ =
                "the stand-in model server did not start (is 127.0.0.1:11434 taken, by a "
                "real Ollama for one?)";
        }
    }
    ~ModelServer() {
        if (child_) {
            child_->kill_tree();
            child_->wait();
        }
    }
    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;

    const std::string& missing() const { return missing_; }
    std::string raw_log() const { return platform::read_file(log_).value_or(""); }
    std::string faults() const {
        return platform::read_file(log_.string() + ".errors").value_or("");
    }
    std::vector<Json> requests() const {
        std::vector<Json> out;
        std::istringstream in(raw_log());
        for (std::string line; std::getline(in, line);) {
            if (auto v = parse_json(line)) out.push_back(*v);
        }
        return out;
    }

  private:
    fs::path log_;
    std::optional<platform::Child> child_;
    std::string missing_;
};

// Processes whose environment carries `marker`, other than this test's own children (the
// driver): what a run left running.
std::vector<std::string> marked_processes(const std::string& marker) {
    std::vector<std::string> found;
    const std::string needle = std::string("E2E_RUN_MARK=") + marker + '\0';
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto environ = platform::read_file(entry.path() / "environ");
        if (!environ || environ->find(needle) == std::string::npos) continue;
        const std::string stat = platform::read_file(entry.path() / "stat").value_or("");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == static_cast<long>(::getpid()) || state == "Z") continue;
        std::string cmdline = platform::read_file(entry.path() / "cmdline").value_or("");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        found.push_back(pid + " " + cmdline.substr(0, 200));
    }
    return found;
}

enum class Answer { none, allow, deny };

struct RunPlan {
    std::string harness;
    Answer answer;
    std::string api;  // the model API path the harness calls
    // With the service's MCP endpoint: the harness offers the model its tool, and the call
    // reaches the endpoint with the run's token.
    bool service_tools = false;
    // A system append that is the name of a file in the run folder: the harness must take it
    // as text, never read the file.
    bool append_names_a_file = false;
    // A reasoning effort, which every call to the Responses API must carry.
    std::optional<std::string> effort = std::nullopt;
};

constexpr const char* kAppendFile = "e2e-standing-rules.md";
constexpr const char* kAppendFileContents = "e2e-contents-of-the-file-never-the-append";

// A throw-away home with the npm programs first on PATH, the user's provider settings in the
// environment, and a driver.
class RealHarness : public ::testing::Test {
  protected:
    virtual const std::vector<std::string>& packages() const { return kPackages; }

    void SetUp() override {
        const testing::NpmPrograms programs = testing::npm_programs(packages());
        if (!programs.bin) GTEST_SKIP() << programs.missing;
        bin_ = *programs.bin;
        fs::create_directories(work_);
        // Codex's settings folder, as Codex makes it at its first start: a run's own profile
        // goes there.
        fs::create_directories(home_ / ".codex");
        fs::create_directories(wrappers_);
        const fs::path codex = wrappers_ / "codex";
        std::ofstream(codex) << kCodexWithoutOverrides;
        fs::permissions(codex, fs::perms::owner_all);
        marker_ = hex_lower(random_bytes(8));
        DriverOptions options;
        options.env["PATH"] =
            wrappers_.string() + ":" + bin_.string() + ":" + platform::env_get("PATH").value_or("");
        options.env["HALVORNS_E2E_CODEX"] = (bin_ / "codex").string();
        options.env["CODEX_HOME"] = std::nullopt;
        options.env["E2E_RUN_MARK"] = marker_;
        for (const auto& [name, value] : kUserProviderEnv) options.env[name] = value;
        for (const auto& [name, value] : kUserProviderSwitches) options.env[name] = value;
        driver_ = std::make_unique<DriverClient>(home_, std::move(options));
    }

    void TearDown() override {
        if (!driver_) return;
        driver_->close_input();
        driver_->wait_exit(60s);
        driver_.reset();
        EXPECT_EQ(marked_processes(marker_), std::vector<std::string>{})
            << "left running after the driver ended";
    }

    fs::path validated_folder(const std::string& name) {
        const fs::path folder = work_ / name;
        fs::create_directories(folder);
        Json v = driver_->pick_and_validate(folder);
        EXPECT_EQ(v["ok"]["ok"], true) << dump_json(v);
        return v["ok"]["root"].get<std::string>();
    }

    // The next line event of the run that `match` accepts, parsed; or the run's exit event
    // when that comes first (nullopt when neither came in time).
    std::optional<Json> wait_line(int channel, const std::function<bool(const Json&)>& match,
                                  std::chrono::seconds limit = 300s) {
        std::optional<Json> parsed;
        auto hit = driver_->wait_for(
            [&](const Json& l) {
                if (l.value("channel", -1) != channel) return false;
                const Json& m = l["message"];
                if (m.value("kind", "") == "exit") return true;
                if (m.value("kind", "") != "line") return false;
                auto line = parse_json(m.value("line", ""));
                if (!line || !line->is_object() || !match(*line)) return false;
                parsed = line;
                return true;
            },
            limit);
        if (!hit) return std::nullopt;
        if ((*hit)["message"].value("kind", "") == "exit") return (*hit)["message"];
        return parsed;
    }

    // How long the harness takes to print its help here, in seconds.
    double help_seconds(const std::string& harness) {
        platform::BoundedRequest request;
        request.program = (bin_ / harness).string();
        request.arguments = {"--help"};
        request.environment.set("HOME", home_.string());
        request.limit_seconds = 120;
        const auto start = std::chrono::steady_clock::now();
        platform::run_bounded(request);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // What the run printed on its error stream, for failure messages.
    std::string stderr_of(int channel) {
        std::string out;
        for (const Json& l : driver_->all_lines()) {
            if (l.value("channel", -1) == channel && l["message"].value("kind", "") == "stderr") {
                out += l["message"].value("line", "") + "\n";
            }
        }
        return out.size() > 4000 ? out.substr(out.size() - 4000) : out;
    }

    // Answers the permission question of the run in the harness's own vocabulary. While the
    // question is open the harness is alive, and the process scan must see it: without that,
    // finding nothing left afterwards would prove nothing.
    void answer_question(const RunPlan& plan, const std::string& sid, int channel) {
        if (plan.harness == "claude") {
            auto ask = wait_line(channel, [](const Json& l) {
                return l.value("type", "") == "control_request" &&
                       l["request"].value("subtype", "") == "can_use_tool";
            });
            ASSERT_TRUE(ask && !ask->contains("kind")) << "no permission question\n"
                                                       << stderr_of(channel);
            EXPECT_EQ((*ask)["request"]["tool_name"], "Write");
            EXPECT_FALSE(marked_processes(marker_).empty());
            Json response =
                plan.answer == Answer::allow
                    ? Json{{"behavior", "allow"}, {"updatedInput", (*ask)["request"]["input"]}}
                    : Json{{"behavior", "deny"}, {"message", "Not this time."}};
            Json answered = driver_->call(
                "respond_permission",
                {{"sessionId", sid},
                 {"decision", {{"requestId", (*ask)["request_id"]}, {"response", response}}}});
            EXPECT_EQ(answered["ok"], nullptr) << dump_json(answered);
            return;
        }
        auto ask = wait_line(channel, [](const Json& l) {
            return l.value("method", "") == "session/request_permission";
        });
        ASSERT_TRUE(ask && !ask->contains("kind")) << "no permission question\n"
                                                   << stderr_of(channel);
        const std::string kind = plan.answer == Answer::allow ? "allow_once" : "reject_once";
        std::string option;
        for (const Json& o : (*ask)["params"]["options"]) {
            if (o.value("kind", "") == kind) option = o.value("optionId", "");
        }
        ASSERT_FALSE(option.empty()) << dump_json(*ask);
        EXPECT_FALSE(marked_processes(marker_).empty());
        const Json& id = (*ask)["id"];
        Json answered = driver_->call(
            "respond_permission",
            {{"sessionId", sid},
             {"decision",
              {{"requestId", id.is_string() ? id.get<std::string>() : dump_json(id)},
               {"response", {{"outcome", {{"outcome", "selected"}, {"optionId", option}}}}}}}});
        EXPECT_EQ(answered["ok"], nullptr) << dump_json(answered);
    }

    // One whole run: start it (the start confirmation answered "Run"), answer its permission
    // question, let it finish its turn, and check everything it should and should not leave.
    void run(const RunPlan& plan) {
        SCOPED_TRACE(plan.harness);
        const int channel = ++channels_;
        char id[37];
        std::snprintf(id, sizeof id, "e2e00000-0000-4000-8000-%012d", channel);
        const std::string sid = id;
        const fs::path folder = validated_folder(plan.harness + "-" + std::to_string(channel));
        const fs::path target = folder / "hello.txt";
        ModelServer server(tmp_.path() / ("requests-" + std::to_string(channel) + ".jsonl"),
                           target);
        if (!server.missing().empty()) GTEST_SKIP() << server.missing();

        if (plan.append_names_a_file) {
            std::ofstream(folder / kAppendFile) << kAppendFileContents;
        }

        driver_->send({{"queue", "dialog"}, {"answer", "Run"}});
        Json input = {
            {"sessionId", sid},
            {"harness", plan.harness},
            {"repoPath", folder.string()},
            {"prompt", kPrompt},
            {"systemAppend", plan.append_names_a_file ? kAppendFile : "Keep answers short."},
            {"permissionMode", "manual"},
            {"settingsJson", R"({"permissions":{"allow":[]}})"},
            {"model", std::string("ollama:") + kModel},
            {"exec", true}};
        if (plan.service_tools) {
            input["apiUrl"] = kServiceUrl;
            input["apiToken"] = kServiceToken;
            input["halvornsMcp"] = true;
        }
        if (plan.effort) input["effort"] = *plan.effort;
        Json started = driver_->call("start_claude_run",
                                     {{"input", input}, {"onEvent", {{"__channel", channel}}}});
        if (started.value("error", "") ==
            "this " + plan.harness + " install cannot be run headlessly - update it and retry") {
            // The usable probe reads the harness's help within 10 seconds. A large program on
            // a busy machine can take longer than that just to start; that says nothing about
            // the run, so the test stands down when it sees the help itself take that long.
            const double took = help_seconds(plan.harness);
            if (took >= 9) {
                GTEST_SKIP() << plan.harness << " --help took " << took
                             << " s on this busy machine, past the usable probe's limit";
            }
        }
        ASSERT_EQ(started["ok"], sid) << dump_json(started);

        if (plan.answer != Answer::none) answer_question(plan, sid, channel);
        if (plan.harness == "claude") {
            auto result =
                wait_line(channel, [](const Json& l) { return l.value("type", "") == "result"; });
            ASSERT_TRUE(result && !result->contains("kind")) << "no result\n" << stderr_of(channel);
            driver_->call("end_claude_input", {{"sessionId", sid}});
        } else if (plan.harness == "qwen" || plan.harness == "cline") {
            // The prompt's own answer ends the turn; closing the input ends the agent.
            auto done = wait_line(channel, [](const Json& l) {
                return l.contains("id") && l["id"] == 3 && l.contains("result");
            });
            ASSERT_TRUE(done && !done->contains("kind")) << "the prompt was not answered\n"
                                                         << stderr_of(channel);
            EXPECT_EQ((*done)["result"]["stopReason"], "end_turn");
            driver_->call("end_claude_input", {{"sessionId", sid}});
        }
        auto exit = wait_line(channel, [](const Json&) { return false; });
        ASSERT_TRUE(exit && exit->contains("kind")) << "no exit\n" << stderr_of(channel);
        EXPECT_EQ((*exit)["code"], 0) << stderr_of(channel);

        // The turn went all the way round: the model's closing text reached the page.
        bool closed = false;
        for (const Json& l : driver_->all_lines()) {
            closed =
                closed ||
                (l.value("channel", -1) == channel && l["message"].value("kind", "") == "line" &&
                 l["message"].value("line", "").find(kClosingText) != std::string::npos);
        }
        EXPECT_TRUE(closed) << "the closing text never reached the page";

        // The file: written when the run was allowed to, untouched when it was not.
        if (plan.answer == Answer::deny) {
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_EQ(platform::read_file(target).value_or("<missing>"), kContent)
                << stderr_of(channel);
        }

        // The server: the harness's own API, every model call for the model the shell was
        // given, no provider setting of the user's anywhere in a header or a body.
        const std::vector<Json> requests = server.requests();
        int model_calls = 0;
        bool own_api = false;
        for (const Json& r : requests) {
            const std::string path = r.value("path", "");
            if (!is_model_call(path)) continue;
            ++model_calls;
            own_api = own_api || starts_with(path, plan.api);
            EXPECT_EQ(r["model"], kModel) << path;
            if (plan.effort && starts_with(path, "/v1/responses")) {
                const Json body = parse_json(r.value("body", "")).value_or(Json::object());
                const Json reasoning = body.value("reasoning", Json::object());
                EXPECT_EQ(reasoning.value("effort", ""), *plan.effort);
            }
        }
        EXPECT_GE(model_calls, 2) << "a tool call and a closing text";
        EXPECT_TRUE(own_api) << "no call to " << plan.api;
        const std::string raw = server.raw_log();
        for (const auto& [name, value] : kUserProviderEnv) {
            EXPECT_EQ(raw.find(value), std::string::npos) << name << " reached the model server";
        }
        EXPECT_EQ(server.faults(), "");
        if (plan.append_names_a_file) {
            EXPECT_NE(raw.find(kAppendFile), std::string::npos) << "the system append is lost";
            EXPECT_EQ(raw.find(kAppendFileContents), std::string::npos)
                << "the system append was read as a file";
        }
        if (plan.service_tools) {
            bool offered = false;
            bool called = false;
            for (const Json& r : requests) {
                const std::string body = r.value("body", "");
                if (is_model_call(r.value("path", ""))) {
                    offered = offered || body.find("halvorns_note") != std::string::npos;
                }
                if (r.value("path", "") != "/mcp") continue;
                std::string authorization = "<none>";  // header names are not case-sensitive
                for (const auto& [name, value] : r["headers"].items()) {
                    if (ascii_lower(name) == "authorization") authorization = value;
                }
                EXPECT_EQ(authorization, std::string("Bearer ") + kServiceToken);
                called = called || body.find("\"tools/call\"") != std::string::npos;
            }
            EXPECT_TRUE(offered) << "the service's tool never reached the model";
            EXPECT_TRUE(called) << "the service's tool was never called\n" << stderr_of(channel);
        }

        // Nothing of the run is left: its process tree ended with it, its run files are gone.
        std::vector<std::string> left = marked_processes(marker_);
        for (int i = 0; i < 30 && !left.empty(); ++i) {  // a killed process takes a moment
            std::this_thread::sleep_for(100ms);
            left = marked_processes(marker_);
        }
        EXPECT_EQ(left, std::vector<std::string>{});
        for (const auto& e : fs::directory_iterator(home_ / "tmp")) {
            EXPECT_FALSE(starts_with(e.path().filename().string(), "halvorns-")) << e.path();
        }
    }

    TempDir tmp_;
    fs::path wrappers_ = tmp_.path() / "wrappers";
    fs::path home_ = tmp_.path() / "home";
    fs::path work_ = home_ / "work";
    fs::path bin_;
    std::string marker_;
    std::unique_ptr<DriverClient> driver_;
    int channels_ = 0;
};

// Claude Code over the Anthropic Messages API (streamed): its question reaches the page; an
// allow writes the file, a deny does not.
TEST_F(RealHarness, ClaudeCodeAllowAndDeny) {
    run({"claude", Answer::allow, "/v1/messages"});
    run({"claude", Answer::deny, "/v1/messages"});
}

// Codex over the Responses API: no question in its workspace-write sandbox; the prompt goes
// on standard input and the run ends on its own. Its settings (the local provider, the effort,
// the service's server) reach it in the run's own profile, never as "-c" overrides; the
// service's tool is offered to the model, and the model's call of it runs without a question
// and reaches the service with the run's token.
TEST_F(RealHarness, Codex) {
    run({"codex", Answer::none, "/v1/responses"});
    run({"codex", Answer::none, "/v1/responses", true, false, "high"});
}

class RealHarnessOlderCodex : public RealHarness {
  protected:
    const std::vector<std::string>& packages() const override { return kOlderCodex; }
};

// The same with Codex 0.172, which refuses an unapproved tool call of an MCP server otherwise.
TEST_F(RealHarnessOlderCodex, Codex) {
    run({"codex", Answer::none, "/v1/responses", true, false, "low"});
}

// Qwen Code over ACP, with OpenAI chat completions behind it.
TEST_F(RealHarness, QwenCodeOverAcp) {
    run({"qwen", Answer::allow, "/v1/chat/completions"});
}

// Cline over ACP, with Ollama's own chat API behind it and its model set by a handshake step:
// an allowed edit writes the file, a refused one does not.
TEST_F(RealHarness, ClineOverAcp) {
    run({"cline", Answer::allow, "/api/chat"});
    run({"cline", Answer::deny, "/api/chat"});
}

// Pi over OpenAI chat completions, through the run's own extension that registers the local
// models it lists: the prompt goes on standard input and the run ends on its own. With the
// service's endpoint, the same extension gives Pi the service's tools; a system append that
// names a file in the run folder still reaches the model as the text it is.
TEST_F(RealHarness, Pi) {
    run({"pi", Answer::none, "/v1/chat/completions"});
    run({"pi", Answer::none, "/v1/chat/completions", true, true});
}

}  // namespace
}  // namespace halvorns
