// The cost of timing a hot path: HistStopwatch::Add must stay a handful of
// instructions, with no lock, allocation or system call.

#include "Utils/Stopwatch.h"

#include <benchmark/benchmark.h>

namespace {

void BM_HistStopwatchAdd(benchmark::State& state)
{
    PN::HistStopwatch watch(1 << 12, 0.05, [](const PN::HistStopwatch::Summary&) {});
    double x = 0;
    for (auto _ : state) {
        watch.Add(x);
        x += 1e-6;
    }
}
BENCHMARK(BM_HistStopwatchAdd);

void BM_NowSeconds(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PN::NowSeconds());
}
BENCHMARK(BM_NowSeconds);

} // namespace

BENCHMARK_MAIN();
