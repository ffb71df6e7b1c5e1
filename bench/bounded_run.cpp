// run_bounded of /bin/true end to end, against a bare posix_spawn + waitpid of the same program.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/bounded_run.h"

// Both benchmarks start the same program and wait for it to end, so the gap between their times is
// what run_bounded adds to a spawn and a wait. They report wall-clock time, because most of the
// wait passes outside this process's own CPU time.
extern char** environ;

static void BM_BareSpawnWait(benchmark::State& state) {
    char prog[] = "/bin/true";
    // posix_spawn finds the end of the argument list by its null pointer.
    char* argv[] = {prog, nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) != 0)
            state.SkipWithError("spawn");
        int status = 0;
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_BareSpawnWait)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

static void BM_RunBounded(benchmark::State& state) {
    halvorns::platform::BoundedRequest request;
    request.program = "/bin/true";
    request.limit_seconds = 10;
    for (auto _ : state) {
        auto out = halvorns::platform::run_bounded(request);
        if (!out) state.SkipWithError("platform::run_bounded gave nothing");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RunBounded)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

BENCHMARK_MAIN();
