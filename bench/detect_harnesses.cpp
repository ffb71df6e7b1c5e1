// detect_harnesses against the single harness detections, with a fake program for every harness
// (and a fake Ollama) whose every probe sleeps one second. The detections run in parallel and a
// probe that waits holds up no other, so the whole call should cost about the slowest single
// detection: BM_DetectHarnesses reports its time over that of the slowest single detection,
// measured just before in the same run, as "vs_slowest". A repeated call answers from memory.
//
// The real programs: bench/detect_real_harnesses.py.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "local_agent/detection.h"

namespace {

namespace fs = std::filesystem;
using namespace halvorns;

const fs::path kFixtures = fs::path(HALVORNS_SOURCE_DIR) / "tests/fixtures/harnesses/detect";

// A bin folder of links to the fake harness, each answering like its fixture folder after a
// one-second pause. Points HOME, PATH and the log into a scratch folder for the whole run.
class SlowMachine {
  public:
    SlowMachine() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("halvorns-bench-detect-" + std::to_string(rd()));
        const fs::path bin = root_ / "bin";
        fs::create_directories(bin);
        fs::create_directories(root_ / "home");
        for (Harness h : kAllHarnesses) install(bin, std::string(harness_id(h)));
        install(bin, "ollama");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        ::setenv("PATH", bin.c_str(), 1);
        ::unsetenv("CODEX_HOME");
    }
    ~SlowMachine() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

  private:
    static void install(const fs::path& bin, const std::string& id) {
        fs::create_symlink(kFixtures / "fake-harness", bin / id);
        const fs::path answers = bin / (id + ".answers");
        fs::copy(kFixtures / id, answers, fs::copy_options::recursive);
        for (const auto& entry : fs::directory_iterator(answers)) {
            const fs::path p = entry.path();
            if (p.extension() != ".out") continue;
            std::ofstream(p.parent_path() / (p.stem().string() + ".sleep")) << "1";
        }
    }

    fs::path root_;
};

SlowMachine& machine() {
    static SlowMachine m;
    return m;
}

// The slowest single detection so far (BM_DetectOneHarness runs before BM_DetectHarnesses).
double& slowest_single_ms() {
    static double ms = 0;
    return ms;
}

double load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

void BM_DetectOneHarness(benchmark::State& state) {
    machine();
    const Harness h = kAllHarnesses[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(harness_id(h)));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto d = detect_harness(h);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        slowest_single_ms() = std::max(slowest_single_ms(), took.count());
        if (!d.found || !d.usable) state.SkipWithError("the fake harness was not detected");
        benchmark::DoNotOptimize(d);
    }
    state.counters["load"] = load_average();
}
BENCHMARK(BM_DetectOneHarness)
    ->DenseRange(0, 13)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_DetectHarnesses(benchmark::State& state) {
    machine();
    double total_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto all = detect_harnesses();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        total_ms += took.count();
        for (const auto& d : all) {
            if (!d.found || !d.usable) state.SkipWithError("a fake harness was not detected");
        }
        benchmark::DoNotOptimize(all);
    }
    if (slowest_single_ms() > 0 && state.iterations() > 0) {
        state.counters["vs_slowest"] =
            total_ms / static_cast<double>(state.iterations()) / slowest_single_ms();
    }
    state.counters["load"] = load_average();
}
BENCHMARK(BM_DetectHarnesses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DetectHarnessesAgain(benchmark::State& state) {
    machine();
    DetectionMemory memory;
    detect_harnesses(memory);
    for (auto _ : state) {
        auto all = detect_harnesses(memory);
        for (const auto& d : all) {
            if (!d.found || !d.usable) state.SkipWithError("a fake harness was not detected");
        }
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_DetectHarnessesAgain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
