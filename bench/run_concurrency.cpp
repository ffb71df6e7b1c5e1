// 32 runs at once, each printing 100,000 numbered lines: every line must arrive exactly once and
// in order per run, and afterwards no run file, no process and no descriptor may be left.
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "local_agent/catalog.h"
#include "local_agent/runs.h"
#include "platform/dirs.h"
#include "platform/process.h"

namespace {

using namespace halvorns;
namespace fs = std::filesystem;

// Launches a batch of seq processes through the run table and checks what reaches each run's
// channel, then checks what the runs leave behind. Every run has its own OrderChannel, which
// follows the number sequence as events arrive and wakes the benchmark thread on the exit event.
// Descriptors are counted before the first run and again after the last, and the difference must
// be zero. A second benchmark reads the same output with bare threads and pipes, which shows how
// much time the run machinery adds.
constexpr int kRuns = 32;
constexpr long kLines = 100000;

// Checks that the lines of one run are 1, 2, 3, ... and counts exits.
class OrderChannel : public Channel {
  public:
    void send(Json message) override {
        const Json& kind = message["kind"];
        if (kind == "line") {
            const std::string& text = message["line"].get_ref<const std::string&>();
            // Text that is not a number leaves this at 0, which can't equal the next expected
            // value and so counts as a fault.
            long value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            if (value != expected_ + 1) faults_.fetch_add(1);
            // Following the received value makes one gap count once: after 1, 2, 4 there is one
            // fault, and 5 is then in order again. Lines missing at the end raise no fault here;
            // last() reveals those.
            expected_ = value;
        } else if (kind == "exit") {
            std::lock_guard lock(mutex_);
            exited_ = true;
            // An exit without a numeric code becomes -1, which fails the later test for 0.
            code_ = message["code"].is_number() ? message["code"].get<int>() : -1;
            done_.notify_all();
        }
    }
    void wait_exit() {
        std::unique_lock lock(mutex_);
        // The predicate also covers an exit that came before the wait began.
        done_.wait(lock, [&] { return exited_; });
    }
    // Read without a lock, so call it only after wait_exit().
    long last() const { return expected_; }
    int faults() const { return faults_.load(); }
    int code() const { return code_; }

  private:
    long expected_ = 0;  // the output reader's alone
    std::atomic<int> faults_{0};
    std::mutex mutex_;
    std::condition_variable done_;
    bool exited_ = false;
    int code_ = -1;
};

// The listing's own descriptor is counted too, but equally in both counts, so it cancels out. A
// log file opened while the runs are going is left out.
std::size_t open_fds() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        // With the error code, a link that can't be read gives an empty path and is still counted,
        // rather than throwing.
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).filename() != "shell.log") ++n;
    }
    return n;
}

// Direct children of this process still alive or not yet reaped.
std::size_t children() {
    std::size_t n = 0;
    // The kernel lists children per thread that started them, so all threads of this process are
    // added up. A list that can't be opened adds nothing.
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(t.path() / "children");
        long pid;
        while (in >> pid) ++n;
    }
    return n;
}

void BM_ConcurrentRuns(benchmark::State& state) {
    platform::ignore_broken_pipes();
    const fs::path files = fs::temp_directory_path() / "halvorns-bench-run-files";
    fs::create_directories(files);
    RunTable table;
    const std::size_t fds_before = open_fds();
    for (auto _ : state) {
        std::vector<std::shared_ptr<OrderChannel>> channels;
        std::vector<fs::path> run_files;
        for (int i = 0; i < kRuns; ++i) {
            auto channel = std::make_shared<OrderChannel>();
            channels.push_back(channel);
            char sid[40];
            // The text is 24 fixed characters plus 12 digits, 36 in all, and fits the buffer with
            // its terminator. Run 7 ends in 000000000007.
            std::snprintf(sid, sizeof sid, "00000000-0000-0000-0000-%012d", i);
            const fs::path file = files / (std::string("halvorns-") + sid + "-bench");
            // The file must exist beforehand, or its absence after the run would prove nothing.
            std::ofstream(file) << "x";
            run_files.push_back(file);
            PreparedRun run;
            run.session_id = sid;
            run.harness = Harness::grok;
            run.protocol = RunProtocol::prompt_file;
            run.run_folder = "/";
            run.command.program = "/usr/bin/seq";
            run.command.arguments = {"1", std::to_string(kLines)};
            run.run_files = {file};
            run.channel = channel;
            if (!launch_run(table, std::move(run))) {
                state.SkipWithError("launch failed");
                return;
            }
        }
        // Waiting starts only once all runs are launched, so that they overlap.
        for (auto& c : channels) c->wait_exit();
        for (auto& c : channels) {
            if (c->faults() != 0 || c->last() != kLines || c->code() != 0) {
                state.SkipWithError("a run lost, repeated or reordered lines");
                return;
            }
        }
        // There is no grace period here: a run's files have to be gone by the time its exit event
        // is handled.
        for (const auto& f : run_files) {
            if (fs::exists(f)) {
                state.SkipWithError("a run file was left behind");
                return;
            }
        }
    }
    // The run threads let go of their descriptors right after the exit event.
    std::size_t fds_after = open_fds();
    // Waits at most 200 times 10 ms, about two seconds, and stops as soon as the descriptor count
    // matches and no child remains.
    for (int i = 0; i < 200 && (fds_after != fds_before || children() != 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fds_after = open_fds();
    }
    if (fds_after != fds_before) state.SkipWithError("descriptors were left behind");
    if (children() != 0) state.SkipWithError("processes were left behind");
    if (table->size() != 0) state.SkipWithError("runs were left in the table");
    fs::remove_all(files);
    state.counters["lines"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kRuns * kLines, benchmark::Counter::kIsRate);
    // Both counts are unsigned, so they are converted before subtracting; a drop then shows as a
    // negative number.
    state.counters["fds_left"] = static_cast<double>(fds_after) - static_cast<double>(fds_before);
}
BENCHMARK(BM_ConcurrentRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same lines read by 32 plain read loops, one thread each, as the baseline figure.
void BM_ConcurrentPlainReads(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::thread> readers;
        std::atomic<long> total{0};
        for (int i = 0; i < kRuns; ++i) {
            readers.emplace_back([&total] {
                platform::SpawnRequest req;
                req.program = "/usr/bin/seq";
                req.arguments = {"1", std::to_string(kLines)};
                auto child = platform::spawn(req);
                // A failed spawn adds nothing to the total, so the comparison after the joins
                // reports it.
                if (!child) return;
                char buffer[8192];
                long lines = 0;
                for (;;) {
                    const long n = child->stdout_pipe().read(buffer, sizeof buffer);
                    if (n <= 0) break;
                    // Counting line feeds rather than reads makes a line split across two buffers
                    // count once.
                    for (long k = 0; k < n; ++k) lines += buffer[k] == '\n';
                }
                child->wait();
                total += lines;
            });
        }
        for (auto& t : readers) t.join();
        if (total != kRuns * kLines) state.SkipWithError("short read");
    }
    state.counters["lines"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kRuns * kLines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConcurrentPlainReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
