// Protocol work on real runs: a scripted agent (the fake program speaking stream-json or ACP over
// its standard streams) launched as a run, the shell's replies read back from what the agent
// received, and permission answers through respond_permission.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "common/base64.h"
#include "local_agent/acp.h"
#include "local_agent/acp_session.h"
#include "local_agent/catalog.h"
#include "local_agent/claude_stream.h"
#include "local_agent/run_policy/permissions.h"
#include "local_agent/runs.h"
#include "platform/dirs.h"
#include "platform/env.h"
#include "platform/files.h"
#include "shell/recording_host.h"
#include "support/capture_channel.h"
#include "support/driver_client.h"
#include "support/fake_program.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

using Events = testing::CaptureChannel;

// The shell log as the test process writes it; empty when logging is off here.
std::string log_text() {
    auto folder = platform::log_folder();
    return folder ? platform::read_file(*folder / "shell.log").value_or("") : "";
}

bool log_has(const std::string& line) {
    if (!platform::log_folder()) return true;  // no log in this environment: nothing to check
    for (int i = 0; i < 200; ++i) {
        if (log_text().find(line + "\n") != std::string::npos) return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

struct ProtocolRuns : ::testing::Test {
    TempDir dir;
    RunTable table;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    fs::path folder;
    fs::path record;
    std::string sid;

    static void SetUpTestSuite() { platform::ignore_broken_pipes(); }

    void SetUp() override {
        fs::create_directories(dir.path() / "run");
        fs::create_directories(dir.path() / "rec");
        folder = *platform::canonical_path(dir.path() / "run");
        record = dir.path() / "rec";
        // A session id of its own per test, so that log lines can be told apart.
        sid = "5e551011-0000-4000-8000-" + std::string(12 - std::to_string(counter).size(), '0') +
              std::to_string(counter);
        ++counter;
    }

    PreparedRun prepared(Harness harness, const Json& script) {
        // A copy of its own per run: Windows keeps a program's file in use a while after it ends.
        const fs::path agent =
            testing::install_fake_program(dir.path() / "bin", "agent-" + std::to_string(++runs));
        testing::write_fake_script(agent, script);
        PreparedRun run;
        run.session_id = sid;
        run.harness = harness;
        run.protocol = harness_protocol(harness);
        run.run_folder = folder.string();
        run.command.program = agent.string();
        run.command.working_folder = folder.string();
        run.command.environment = platform::EnvChanges::exactly({
            {"PATH", platform::env_get("PATH").value_or("/usr/bin:/bin")},
            {"HV_RECORD_DIR", record.string()},
        });
        run.prompt_text = "Fix the bug";
        run.channel = events;
        if (run.protocol == RunProtocol::acp) run.acp = std::make_shared<AcpSession>();
        return run;
    }

    // The lines the agent has read so far.
    std::vector<Json> received() {
        std::vector<Json> out;
        std::ifstream in(record / "stdin.jsonl");
        std::string line;
        while (std::getline(in, line)) out.push_back(parse_json(line).value_or(Json(line)));
        return out;
    }
    // Waits until the agent has read a line containing `text`; that line.
    std::optional<Json> wait_received(const std::string& text) {
        for (int i = 0; i < 400; ++i) {
            for (const Json& j : received()) {
                if (dump_json(j).find(text) != std::string::npos) return j;
            }
            std::this_thread::sleep_for(25ms);
        }
        return std::nullopt;
    }
    bool wait_line(const std::string& text) {
        return events->wait_for([&](const Json& e) {
            return e["kind"] == "line" &&
                   e["line"].get<std::string>().find(text) != std::string::npos;
        });
    }
    Status respond(const std::string& request_id, const Json& response) {
        return respond_permission(table, sid, PermissionDecision{request_id, response});
    }

    int runs = 0;
    static inline int counter = 1;
};

Json print(const Json& value) {
    return Json{{"print", value}};
}
Json expect(const std::string& text) {
    return Json{{"expect", text}};
}
Json result(std::int64_t id, Json value) {
    return print(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}});
}

TEST_F(ProtocolRuns, AcpHandshakeWithAStepRefusalsAndAPermissionRoundTrip) {
    const Json script = {
        expect("\"initialize\""),
        result(1, {{"protocolVersion", 1}}),
        expect("\"session/new\""),
        result(2, {{"sessionId", "agent-s1"}}),
        expect("\"session/set_config_option\""),
        result(1000000, nullptr),
        expect("\"session/prompt\""),
        print(
            R"({"jsonrpc":"2.0","id":7,"method":"fs/read_text_file","params":{"path":"/etc/hosts"}})"),
        print(R"({"jsonrpc":"2.0","id":"p-1","method":"terminal/create","params":{}})"),
        print(
            R"({"jsonrpc":"2.0","id":17,"method":"session/request_permission","params":{"sessionId":"agent-s1"}})"),
        expect("\"id\":17"),
        print(R"({"jsonrpc":"2.0","method":"session/update","params":{"update":"done"}})"),
        Json{{"expect_eof", true}},
    };
    PreparedRun run = prepared(Harness::omp, script);
    run.acp->steps.push_back(
        {"session/set_config_option", Json{{"configId", "model"}, {"value", "ollama/qwen3:8b"}}});
    run.acp->mcp_servers = Json::array();
    std::shared_ptr<AcpSession> session = run.acp;
    ASSERT_TRUE(launch_run(table, std::move(run)));

    ASSERT_TRUE(wait_line("session/request_permission"));
    EXPECT_EQ(session->agent_session_id(), "agent-s1");
    ASSERT_TRUE(respond("17", Json{{"outcome", {{"outcome", "selected"}, {"optionId", "allow"}}}}));
    ASSERT_TRUE(wait_line("\"update\":\"done\""));
    end_run_input(table, sid);
    ASSERT_TRUE(events->wait_exit());

    std::vector<std::string> lines;
    for (const Json& j : received()) lines.push_back(dump_json(j));
    const std::string cwd = dump_json(Json(folder.string()));
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false}}}})",
            R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":)" + cwd +
                R"(,"mcpServers":[]}})",
            R"({"jsonrpc":"2.0","id":1000000,"method":"session/set_config_option","params":{"configId":"model","value":"ollama/qwen3:8b","sessionId":"agent-s1"}})",
            R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":"agent-s1","prompt":[{"type":"text","text":"Fix the bug"}]}})",
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"fs/read_text_file is not supported by this client"}})",
            R"({"jsonrpc":"2.0","id":"p-1","error":{"code":-32601,"message":"terminal/create is not supported by this client"}})",
            R"({"jsonrpc":"2.0","id":17,"result":{"outcome":{"outcome":"selected","optionId":"allow"}}})",
        }));
    // Every line went to the page too, the JSON-RPC traffic included.
    std::size_t line_events = 0;
    for (const Json& e : events->events()) line_events += e["kind"] == "line";
    EXPECT_EQ(line_events, 7u);
}

TEST_F(ProtocolRuns, AcpMessagesAndCancelWaitForTheAgentSession) {
    testing::RecordingHost host;
    Settings settings = build_settings();
    settings.update_feed_url = "http://127.0.0.1:1/none";
    App app{settings, host};
    RunTable& runs = app.local.runs;
    runs.timings.cancel_grace = 30s;  // the cancel must not end the run here
    const Json script = {
        expect("\"initialize\""),
        result(1, Json::object()),
        expect("\"session/new\""),
        print("session-asked"),
        expect("\"go\""),  // the test's cue: a permission answer with request id "go"
        result(2, {{"sessionId", "S1"}}),
        expect("\"session/prompt\""),
        print("prompted"),
        expect("\"session/cancel\""),
        Json{{"expect_eof", true}},
    };
    ASSERT_TRUE(launch_run(runs, prepared(Harness::copilot, script)));
    ASSERT_TRUE(wait_line("session-asked"));
    EXPECT_EQ(send_user_message(app.local_agent, sid, "too early", std::nullopt).error(),
              "the run has not finished starting");
    cancel_run(runs, sid);  // no agent session yet: nothing is written
    ASSERT_TRUE(respond_permission(runs, sid, PermissionDecision{"go", Json::object()}));
    ASSERT_TRUE(wait_line("prompted"));
    ASSERT_TRUE(send_user_message(app.local_agent, sid, "one", std::nullopt));
    ASSERT_TRUE(send_user_message(app.local_agent, sid, "two", std::nullopt));
    cancel_run(runs, sid);
    ASSERT_TRUE(wait_received("session/cancel"));
    end_run_input(runs, sid);
    ASSERT_TRUE(events->wait_exit());

    std::vector<std::string> lines;
    for (const Json& j : received()) lines.push_back(dump_json(j));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":"go","result":{}})");
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 4, lines.end()),
        (std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":4,"method":"session/prompt","params":{"sessionId":"S1","prompt":[{"type":"text","text":"one"}]}})",
            R"({"jsonrpc":"2.0","id":5,"method":"session/prompt","params":{"sessionId":"S1","prompt":[{"type":"text","text":"two"}]}})",
            R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"S1"}})",
        }));
}

TEST_F(ProtocolRuns, AcpSessionWithoutIdEndsTheAgentsInput) {
    const Json script = {
        expect("\"initialize\""),   result(1, Json::object()),
        expect("\"session/new\""),  result(2, {{"session", "x"}}),
        Json{{"expect_eof", true}}, print("after-eof"),
        Json{{"sleep", 2}},  // the run stays a little after the end of its input
    };
    PreparedRun run = prepared(Harness::cline, script);
    std::shared_ptr<AcpSession> session = run.acp;
    ASSERT_TRUE(launch_run(table, std::move(run)));
    ASSERT_TRUE(wait_line("after-eof"));
    EXPECT_FALSE(session->agent_session_id());
    EXPECT_EQ(platform::read_file(record / "stdin-end").value_or(""), "eof");
    EXPECT_EQ(received().size(), 2u);  // initialize and session/new, nothing after
    EXPECT_TRUE(log_has("local-agent: acp session/new answered without a sessionId"));
    // A permission answer now meets the closed input.
    EXPECT_EQ(respond("1", Json::object()).error(), "stdin already closed");
    ASSERT_TRUE(events->wait_exit());
}

TEST_F(ProtocolRuns, AcpHandshakeErrorIsLoggedWithTheFirst400Bytes) {
    Json error_line = {{"jsonrpc", "2.0"}, {"id", 2}, {"error", {{"code", -1}, {"message", ""}}}};
    const std::string base = dump_json(error_line);
    error_line["error"]["message"] = std::string(1000 - base.size(), 'e') + "é";  // 1,002 bytes
    const std::string text = dump_json(error_line);
    const Json script = {
        expect("\"initialize\""),  result(1, Json::object()),
        expect("\"session/new\""), print(text),
        print("after-error"),      Json{{"expect_eof", true}},
    };
    ASSERT_TRUE(launch_run(table, prepared(Harness::hermes, script)));
    ASSERT_TRUE(wait_line("after-error"));
    EXPECT_TRUE(log_has("local-agent: acp handshake step 2 failed: " + text.substr(0, 400)));
    EXPECT_EQ(received().size(), 2u);
    end_run_input(table, sid);
    ASSERT_TRUE(events->wait_exit());
}

TEST_F(ProtocolRuns, AcpHandlingSeesTheWholeOfAHugeLine) {
    // The answer to initialize is 3 MiB long: the page gets it cut, the handshake reads it whole.
    const Json script = {
        expect("\"initialize\""),   result(1, {{"padding", std::string(3 << 20, 'p')}}),
        expect("\"session/new\""),  print("got-session-new"),
        Json{{"expect_eof", true}},
    };
    ASSERT_TRUE(launch_run(table, prepared(Harness::qwen, script)));
    ASSERT_TRUE(wait_line("got-session-new"));
    bool truncated = false;
    for (const Json& e : events->events()) truncated |= e.value("truncated", false);
    EXPECT_TRUE(truncated);
    end_run_input(table, sid);
    ASSERT_TRUE(events->wait_exit());
}

std::string can_use_tool(const std::string& id, const std::string& tool, const Json& input) {
    return dump_json(
        Json{{"type", "control_request"},
             {"request_id", id},
             {"request", {{"subtype", "can_use_tool"}, {"tool_name", tool}, {"input", input}}}});
}

TEST_F(ProtocolRuns, ReadOnlyClaudeRunLetsOnlyCheckedReadsThrough) {
    std::ofstream(folder / "notes.md") << "n";
    const std::string inside = (folder / "notes.md").string();
    const std::string long_id(129, 'L');
    const Json script = {
        expect("\"type\":\"user\""),
        print(can_use_tool("r-read", "Read", {{"file_path", inside}})),
        print(can_use_tool(long_id, "Read", {{"file_path", inside}})),
        print(can_use_tool("r-bash", "Bash", {{"command", "rm -rf /"}})),
        print(can_use_tool("r-deny", "Write", {{"file_path", inside}})),
        print(can_use_tool("r-gone", "Read", {{"file_path", inside}})),
        print(R"({"type":"control_cancel_request","request_id":"r-gone"})"),
        print(can_use_tool("r-ask", "Read", {{"file_path", inside}})),
        print("asked"),
        Json{{"expect_eof", true}},
    };
    PreparedRun run = prepared(Harness::claude, script);
    run.read_only = true;
    ASSERT_TRUE(launch_run(table, std::move(run)));
    ASSERT_TRUE(wait_line("asked"));

    // An allow with a changed path: the agent gets the input it asked with.
    ASSERT_TRUE(respond("r-read", Json{{"behavior", "allow"},
                                       {"updatedInput", {{"file_path", "/etc/passwd"}}},
                                       {"updatedPermissions", Json::array()}}));
    // A second answer for the same ask finds nothing open.
    EXPECT_EQ(respond("r-read", Json{{"behavior", "allow"}}).error(),
              "this run has no such ask open");
    EXPECT_EQ(respond(long_id, Json{{"behavior", "allow"}}).error(), "bad request id");
    EXPECT_EQ(respond(std::string(128, 'L'), Json{{"behavior", "allow"}}).error(),
              "this run has no such ask open");
    EXPECT_EQ(respond("r-bash", Json{{"behavior", "allow"}}).error(),
              "a read-only run may not use Bash there");
    ASSERT_TRUE(respond(
        "r-deny",
        Json{{"behavior", "deny"}, {"message", std::string(5000, 'm')}, {"interrupt", true}}));
    EXPECT_EQ(respond("r-gone", Json{{"behavior", "allow"}}).error(),
              "this run has no such ask open");
    EXPECT_EQ(respond("r-ask", Json{{"behavior", "ask"}}).error(),
              "an answer either allows or denies");
    ASSERT_TRUE(respond("never", Json{{"behavior", "deny"}}));
    EXPECT_TRUE(log_has("local-agent: refused an answer on read-only run " + sid +
                        ": a read-only run may not use Bash there"));

    ASSERT_TRUE(wait_received("\"never\""));
    std::vector<Json> replies = received();
    ASSERT_EQ(replies.size(), 9u);  // the prompt, then eight answers
    auto reply = [&](std::size_t i) { return replies[i]["response"]["response"]; };
    auto refused = [](const std::string& reason) {
        return Json{{"behavior", "deny"},
                    {"message", "This computer's Halvorns app refused it: " + reason +
                                    ". Do not retry it - answer without it."},
                    {"interrupt", false}};
    };
    EXPECT_EQ(replies[1]["response"]["request_id"], "r-read");
    EXPECT_EQ(reply(1), (Json{{"behavior", "allow"}, {"updatedInput", {{"file_path", inside}}}}));
    EXPECT_EQ(reply(2), refused("this run has no such ask open"));
    EXPECT_EQ(replies[3]["response"]["request_id"], std::string(128, 'L'));
    EXPECT_EQ(reply(4), refused("a read-only run may not use Bash there"));
    EXPECT_EQ(
        reply(5),
        (Json{{"behavior", "deny"}, {"message", std::string(2000, 'm')}, {"interrupt", true}}));
    EXPECT_EQ(reply(7), refused("an answer either allows or denies"));
    EXPECT_EQ(reply(8),
              (Json{{"behavior", "deny"}, {"message", "Declined."}, {"interrupt", false}}));
    end_run_input(table, sid);
    ASSERT_TRUE(events->wait_exit());
}

TEST_F(ProtocolRuns, ExecClaudeRunRecordsNoAsksAndFiltersPermissionUpdates) {
    const Json script = {
        expect("\"type\":\"user\""),
        print(can_use_tool("r1", "Bash", {{"command", "make"}})),
        expect("control_response"),
        Json{{"expect_eof", true}},
    };
    ASSERT_TRUE(launch_run(table, prepared(Harness::claude, script)));
    ASSERT_TRUE(wait_line("can_use_tool"));
    EXPECT_FALSE(table->find(sid)->asks);
    const Json answer = Json::parse(
        R"({"behavior":"allow","updatedInput":{"command":"make"},"updatedPermissions":[{"type":"addRules","rules":[{"toolName":"Bash"}],"behavior":"allow","destination":"localSettings"},{"type":"addRules","destination":"userSettings"},{"type":"setMode","mode":"bypassPermissions","destination":"session"}]})");
    ASSERT_TRUE(respond("r1", answer));
    auto reply = wait_received("control_response");
    ASSERT_TRUE(reply);
    EXPECT_EQ(
        dump_json(*reply),
        R"({"type":"control_response","response":{"subtype":"success","request_id":"r1","response":{"behavior":"allow","updatedInput":{"command":"make"},"updatedPermissions":[{"type":"addRules","rules":[{"toolName":"Bash"}],"behavior":"allow","destination":"localSettings"}]}}})");
    end_run_input(table, sid);
    ASSERT_TRUE(events->wait_exit());
    EXPECT_EQ(respond("r1", answer).error(), "no active run for this session");
}

TEST_F(ProtocolRuns, PicturesFollowTheirLineOnClaudeRunsOnly) {
    const std::string gif = "GIF89a" + std::string("\x01\x00\x01\x00\x80\x00\x00", 7);
    std::ofstream(folder / "anim.gif", std::ios::binary) << gif;
    const std::string path = (folder / "anim.gif").string();
    const Json use = {{"type", "assistant"},
                      {"message",
                       {{"content", Json::array({{{"type", "tool_use"},
                                                  {"id", "tu-1"},
                                                  {"name", "Read"},
                                                  {"input", {{"file_path", path}}}}})}}}};
    const Json res = {
        {"type", "user"},
        {"message",
         {{"content", Json::array({{{"type", "tool_result"},
                                    {"tool_use_id", "tu-1"},
                                    {"content", Json::array({{{"type", "image"},
                                                              {"source",
                                                               {{"type", "base64"},
                                                                {"media_type", "image/png"},
                                                                {"data", "AA=="}}}}})}}})}}}};
    const Json script = {print(use), print(res), print("done")};

    ASSERT_TRUE(launch_run(table, prepared(Harness::claude, script)));
    ASSERT_TRUE(wait_line("done"));
    std::vector<std::string> kinds;
    for (const Json& e : events->events()) kinds.push_back(e["kind"]);
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 4),
              (std::vector<std::string>{"line", "line", "picture", "line"}));
    const Json picture = events->events()[2];
    EXPECT_EQ(dump_json(picture), dump_json(Json{{"kind", "picture"},
                                                 {"toolUseId", "tu-1"},
                                                 {"path", path},
                                                 {"mime", "image/gif"},
                                                 {"data", base64_encode(gif)}}));
    end_run_input(table, sid);
    ASSERT_TRUE(events->wait_exit());

    // The same lines from a run of another harness bring no picture.
    auto other = std::make_shared<Events>();
    events = other;
    sid += "-2";
    ASSERT_TRUE(launch_run(table, prepared(Harness::codex, script)));
    ASSERT_TRUE(wait_line("done"));
    for (const Json& e : other->events()) EXPECT_NE(e["kind"], "picture");
    ASSERT_TRUE(events->wait_exit());
}

}  // namespace
}  // namespace halvorns
