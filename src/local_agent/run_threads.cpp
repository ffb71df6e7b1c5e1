#include "local_agent/run_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "local_agent/line_reader.h"
#include "local_agent/run_files.h"
#include "local_agent/run_protocol.h"
#include "platform/log.h"

namespace halvorns {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kLineCap = 2097152;
constexpr std::size_t kErrorLineCap = 16384;

// Counts the run's readers still going, so that the "exit" event can follow their last line.
struct ReaderLatch {
    std::mutex mutex;
    std::condition_variable done;
    int open = 2;

    void reader_ended() {
        {
            std::lock_guard lock(mutex);
            --open;
        }
        done.notify_all();
    }
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        done.wait_for(lock, limit, [&] { return open == 0; });
    }
};

// The whole-line UTF-8 check, with a fast path over ASCII eight bytes at a time.
bool line_is_utf8(std::string_view line) {
    std::size_t i = 0;
    while (i + 8 <= line.size()) {
        std::uint64_t word;
        std::memcpy(&word, line.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < line.size() && static_cast<unsigned char>(line[i]) < 0x80) ++i;
    return is_valid_utf8(line.substr(i));
}

Json line_event(std::string_view line) {
    const bool truncated = line.size() > kLineCap;
    if (truncated) line = cut_bytes(line, kLineCap);
    Json event = Json::object();
    event["kind"] = "line";
    event["line"] = std::string(line);
    event["truncated"] = truncated;
    return event;
}

Json stderr_event(std::string_view line) {
    Json event = Json::object();
    event["kind"] = "stderr";
    event["line"] = std::string(cut_bytes(line, kErrorLineCap));
    return event;
}

void output_reader(platform::Fd out, ChannelPtr channel, std::unique_ptr<OutputWork> work,
                   std::shared_ptr<ReaderLatch> latch) {
    LineReader reader(out);
    std::vector<Json> after;
    while (auto line = reader.next()) {
        if (line->empty()) continue;
        if (!line_is_utf8(*line)) break;
        after.clear();
        if (work) work->on_line(*line, after);
        channel->send(line_event(*line));
        for (Json& event : after) channel->send(std::move(event));
    }
    work.reset();
    out.close();
    latch->reader_ended();
}

void error_reader(platform::Fd err, ChannelPtr channel, std::shared_ptr<ReaderLatch> latch) {
    LineReader reader(err);
    while (auto line = reader.next()) {
        if (line->empty()) continue;
        if (!line_is_utf8(*line)) break;
        channel->send(stderr_event(*line));
    }
    err.close();
    latch->reader_ended();
}

// How long the "exit" event waits for the readers to pass on what the pipes still hold. The
// whole tree is gone by then, so they end as soon as they have read it.
constexpr auto kReaderGrace = 5s;

void exit_watcher(RunHandle run, std::shared_ptr<RunRegistry> registry, std::vector<fs::path> files,
                  ChannelPtr channel, std::shared_ptr<ReaderLatch> latch,
                  std::vector<std::thread> helpers) {
    std::optional<int> code;
    if (run->child.wait_ended()) {
        std::lock_guard lock(run->child_lock);
        code = run->child.try_exit();
        if (!code && !run->child.finished()) code = run->child.wait();
    } else {
        // No way to wait without polling here: ask every 200 ms.
        for (;;) {
            {
                std::lock_guard lock(run->child_lock);
                code = run->child.try_exit();
                if (code || run->child.finished()) break;
            }
            std::this_thread::sleep_for(200ms);
        }
    }
    {
        std::lock_guard lock(run->end_lock);
        run->ended = true;
    }
    run->end_signal.notify_all();

    registry->remove(run->session_id, run.get());
    remove_run_files(files);
    platform::shell_log("local-agent: run " + run->session_id + " exited (code " +
                        (code ? "Some(" + std::to_string(*code) + ")" : std::string("None")) + ")");
    latch->wait(kReaderGrace);
    Json event = Json::object();
    event["kind"] = "exit";
    event["code"] = code ? Json(*code) : Json(nullptr);
    channel->send(std::move(event));
    // The tree is gone: its pipes are closed, so the readers and the writer end, if they have
    // not already.
    for (std::thread& helper : helpers) helper.join();
}

// Writes a StdinPrompt run's whole prompt and closes its input. A harness may print more than
// a pipe holds before it reads its input, so this runs beside the readers, never before them. A
// harness that ends without reading it all is reported by its exit like any other end.
void prompt_writer(platform::Fd in, std::string prompt, std::string session_id) {
    if (Status written = in.write_all(prompt); !written) {
        platform::shell_log("local-agent: failed to write prompt to run " + session_id + ": " +
                            written.error());
    }
}

}  // namespace

void start_run_threads(RunTable& table, RunService s) {
    auto latch = std::make_shared<ReaderLatch>();
    std::vector<std::thread> helpers;
    helpers.emplace_back(output_reader, std::move(s.out), s.channel, std::move(s.work), latch);
    helpers.emplace_back(error_reader, std::move(s.err), s.channel, latch);
    if (s.prompt_pipe.valid()) {
        helpers.emplace_back(prompt_writer, std::move(s.prompt_pipe), std::move(s.prompt_text),
                             s.run->session_id);
    }
    table.threads.start([run = std::move(s.run), registry = table.registry,
                         files = std::move(s.run_files), channel = std::move(s.channel),
                         latch = std::move(latch), helpers = std::move(helpers)]() mutable {
        exit_watcher(std::move(run), std::move(registry), std::move(files), std::move(channel),
                     std::move(latch), std::move(helpers));
    });
}

}  // namespace halvorns
