// Forwarding a run's standard output of 1 KiB lines into a channel sink, against a plain 8 KiB
// read loop over the same kind of pipe fed by the same producer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "local_agent/catalog.h"
#include "local_agent/runs.h"
#include "platform/process.h"

namespace {

using namespace halvorns;

constexpr long kLines = 200000;
constexpr std::size_t kLineBytes = 1024;  // with its line feed

platform::SpawnRequest producer() {
    platform::SpawnRequest req;
    req.program = "/bin/sh";
    req.arguments = {"-c", "yes \"$LINE\" | head -n " + std::to_string(kLines)};
    req.environment = platform::EnvChanges::exactly(
        {{"PATH", "/usr/bin:/bin"}, {"LINE", std::string(kLineBytes - 1, 'x')}});
    return req;
}

void BM_PlainReadLoop(benchmark::State& state) {
    for (auto _ : state) {
        auto child = platform::spawn(producer());
        if (!child) {
            state.SkipWithError("spawn failed");
            return;
        }
        char buffer[8192];
        std::size_t total = 0;
        for (;;) {
            const long n = child->stdout_pipe().read(buffer, sizeof buffer);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
        child->wait();
        if (total != kLines * kLineBytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * kLines * kLineBytes);
}
BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

// A channel that counts lines and wakes the benchmark at the run's exit.
class SinkChannel : public Channel {
  public:
    void send(Json message) override {
        const Json& kind = message["kind"];
        if (kind == "line") {
            bytes_ += message["line"].get_ref<const std::string&>().size() + 1;
            ++lines_;
        } else if (kind == "exit") {
            std::lock_guard lock(mutex_);
            exited_ = true;
            done_.notify_all();
        }
    }
    void wait_exit() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return exited_; });
    }
    std::size_t bytes() const { return bytes_; }
    long lines() const { return lines_; }

  private:
    std::size_t bytes_ = 0;  // written by the output reader only
    long lines_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    bool exited_ = false;
};

void BM_RunForwarding(benchmark::State& state) {
    platform::ignore_broken_pipes();
    RunTable table;
    for (auto _ : state) {
        auto sink = std::make_shared<SinkChannel>();
        PreparedRun run;
        run.session_id = "00000000-0000-0000-0000-000000000000";
        run.harness = Harness::grok;  // prompt file: standard input is closed at once
        run.protocol = RunProtocol::prompt_file;
        run.run_folder = "/";
        run.command = producer();
        run.channel = sink;
        if (!launch_run(table, std::move(run))) {
            state.SkipWithError("launch failed");
            return;
        }
        sink->wait_exit();
        if (sink->lines() != kLines || sink->bytes() != kLines * kLineBytes) {
            state.SkipWithError("lines lost");
        }
    }
    state.SetBytesProcessed(state.iterations() * kLines * kLineBytes);
}
BENCHMARK(BM_RunForwarding)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
