// The protocol work of a run's output reader on lines that are not control lines, against plain
// forwarding of the same lines (building the "line" event and writing it as JSON, which is what
// every run's reader does for every line). One iteration handles 1,000,000 lines.
//
// Cases: Forward_claude and Forward_acp are plain forwarding; ClaudeStream_read_only adds ask
// recording and GIF tracking (one read pending); ClaudeStream_exec adds GIF tracking only; Acp
// adds the ACP client. Each protocol case forwards its lines too.
//
// bench/protocol_ratio.sh runs this and prints each protocol case as a ratio of its baseline.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "local_agent/acp.h"
#include "local_agent/claude_stream.h"
#include "local_agent/run_pictures/gif_reads.h"

namespace {

using namespace halvorns;

constexpr std::size_t kLines = 1000000;

// What Claude Code prints most: partial message events and whole assistant messages.
std::vector<std::string> claude_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 16; ++i) {
        const std::string n = std::to_string(i);
        lines.push_back(
            R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Looking at the tests in src/parser, the tokenizer handles escapes )" +
            n +
            R"( but not \"quoted\" keys."}},"session_id":"5e551011-0000-4000-8000-000000000001","parent_tool_use_id":null,"uuid":"0b7c5a40-6c5e-4a8e-9d1f-7a3f0c2e9b)" +
            n + R"("})");
        lines.push_back(
            R"({"type":"assistant","message":{"id":"msg_01XFDUDYJgAACzvnptvVoYEL","type":"message","role":"assistant","model":"claude-sonnet","content":[{"type":"text","text":"I'll update the parser so that quoted keys are handled, then run the test suite again to confirm the fix )" +
            n +
            R"(."}],"stop_reason":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":6021,"cache_read_input_tokens":13350,"output_tokens":1}},"parent_tool_use_id":null,"session_id":"5e551011-0000-4000-8000-000000000001"})");
    }
    return lines;
}

// What an ACP agent prints most: session/update notifications.
std::vector<std::string> acp_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 16; ++i) {
        const std::string n = std::to_string(i);
        lines.push_back(
            R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"sess_8d1c4b2a","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Looking at the tests in src/parser, the tokenizer handles escapes )" +
            n + R"( but not quoted keys."}}}})");
        lines.push_back(
            R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"sess_8d1c4b2a","update":{"sessionUpdate":"tool_call_update","toolCallId":"call_)" +
            n +
            R"(","status":"completed","content":[{"type":"content","content":{"type":"text","text":"12 passed, 0 failed"}}]}}})");
    }
    return lines;
}

// The output reader's own per-line work: the "line" event, written as the channel writes it.
void forward(std::string_view line) {
    Json event = Json::object();
    event["kind"] = "line";
    event["line"] = std::string(line);
    event["truncated"] = false;
    std::string text = dump_json(event);
    benchmark::DoNotOptimize(text);
}

template <class Work>
void run_lines(benchmark::State& state, const std::vector<std::string>& lines, Work work) {
    for (auto _ : state) {
        for (std::size_t i = 0; i < kLines; ++i) {
            const std::string& line = lines[i % lines.size()];
            work(line);
            forward(line);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
}

void BM_Forward_claude(benchmark::State& state) {
    run_lines(state, claude_lines(), [](std::string_view) {});
}

void BM_Forward_acp(benchmark::State& state) {
    run_lines(state, acp_lines(), [](std::string_view) {});
}

GifReadTracker tracker_with_one_read() {
    GifReadTracker tracker;
    std::vector<Json> none;
    tracker.on_line(
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/tmp/a.gif"}}]}})",
        none);
    return tracker;
}

void BM_ClaudeStream_read_only(benchmark::State& state) {
    ReadOnlyAsks asks;
    GifReadTracker tracker = tracker_with_one_read();
    std::vector<Json> pictures;
    run_lines(state, claude_lines(), [&](std::string_view line) {
        record_ask_line(asks, line);
        tracker.on_line(line, pictures);
    });
}

void BM_ClaudeStream_exec(benchmark::State& state) {
    GifReadTracker tracker = tracker_with_one_read();
    std::vector<Json> pictures;
    run_lines(state, claude_lines(),
              [&](std::string_view line) { tracker.on_line(line, pictures); });
}

void BM_Acp(benchmark::State& state) {
    AcpClient client(std::make_shared<AcpSession>(), "prompt", "/work",
                     AcpInput{[](const Json&) { return ok_status(); }, [] {}});
    run_lines(state, acp_lines(), [&](std::string_view line) { client.on_line(line); });
}

}  // namespace

BENCHMARK(BM_Forward_claude)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ClaudeStream_read_only)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ClaudeStream_exec)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Forward_acp)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Acp)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
