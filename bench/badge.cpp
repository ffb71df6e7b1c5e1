// The badge picture at its largest size (64 x 64) and its smallest.
#include <benchmark/benchmark.h>

#include "badge/badge.h"

namespace {

void BM_Badge64(benchmark::State& state) {
    for (auto _ : state) {
        auto rgba = halvorns::badge::draw(64, "9+");
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK(BM_Badge64);

void BM_Badge16(benchmark::State& state) {
    for (auto _ : state) {
        auto rgba = halvorns::badge::draw(16, "7");
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK(BM_Badge16);

}  // namespace

BENCHMARK_MAIN();
