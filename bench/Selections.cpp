// Set operations on selections of 100,000 ranges per channel: each is one
// linear merge, so time per range should stay flat as selections grow.

#include "Utils/EnsembleT.h"
#include "Utils/MCEnsemble.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

// `count` ranges of random lengths and gaps, ascending, starting at `offset`.
PN::Ensemble Ranges(int count, unsigned seed, SampleTime offset = 0)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, 100), gap(1, 100);
    PN::Ensemble e;
    SampleTime at = offset;
    for (int i = 0; i < count; ++i) {
        const SampleTime b = at + gap(random);
        const SampleTime end = b + length(random);
        e.Add({b, end});
        at = end;
    }
    return e;
}

template <typename Operation>
void SetOperation(benchmark::State& state, Operation operation)
{
    const int count = static_cast<int>(state.range(0));
    const PN::Ensemble a = Ranges(count, 1), b = Ranges(count, 2, 17);
    for (auto _ : state) {
        PN::Ensemble result = a;
        operation(result, b);
        benchmark::DoNotOptimize(result.RangeCount());
    }
    state.SetItemsProcessed(state.iterations() * 2 * count);
}

void BM_Union(benchmark::State& state)
{
    SetOperation(state, [](PN::Ensemble& a, const PN::Ensemble& b) { a.AddEnsemble(b); });
}
void BM_Difference(benchmark::State& state)
{
    SetOperation(state, [](PN::Ensemble& a, const PN::Ensemble& b) { a.RemoveEnsemble(b); });
}
void BM_SymmetricalDifference(benchmark::State& state)
{
    SetOperation(state, [](PN::Ensemble& a, const PN::Ensemble& b) { a.SymetricalDifference(b); });
}
BENCHMARK(BM_Union)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Difference)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SymmetricalDifference)->Arg(1000)->Arg(100000);

// Intersection of two-channel selections (A − (A − B) per channel).
void BM_IntersectSelections(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    PN::MCEnsemble a(2, Ranges(count, 3)), b(2, Ranges(count, 4, 5));
    for (auto _ : state) {
        PN::MCEnsemble result = a;
        result.Intersect(b);
        benchmark::DoNotOptimize(result.Channel(1).RangeCount());
    }
    state.SetItemsProcessed(state.iterations() * 4 * count);
}
BENCHMARK(BM_IntersectSelections)->Arg(100000);

// Adding ranges in ascending order takes the constant-time path.
void BM_BuildAscending(benchmark::State& state)
{
    const PN::Ensemble source = Ranges(static_cast<int>(state.range(0)), 5);
    for (auto _ : state) {
        PN::Ensemble e;
        for (const auto& r : source.Ranges())
            e.Add(r);
        benchmark::DoNotOptimize(e.RangeCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildAscending)->Arg(100000);

// Ranges read in any order (a hand-edited file, a script) are sorted first.
void BM_FromShuffledRanges(benchmark::State& state)
{
    std::vector<PN::Range> ranges = Ranges(static_cast<int>(state.range(0)), 6).Ranges();
    std::shuffle(ranges.begin(), ranges.end(), std::mt19937(7));
    for (auto _ : state)
        benchmark::DoNotOptimize(PN::Ensemble::FromRanges(ranges).RangeCount());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FromShuffledRanges)->Arg(100000);

// Inserting and erasing time in the middle moves half the ranges.
void BM_InsertAndEraseTime(benchmark::State& state)
{
    const PN::Ensemble source = Ranges(static_cast<int>(state.range(0)), 8);
    const SampleTime middle = (source.Begin() + source.End()) / 2;
    for (auto _ : state) {
        PN::Ensemble e = source;
        e.InsertTime({middle, middle + 1000});
        e.EraseTime({middle, middle + 1000});
        benchmark::DoNotOptimize(e.RangeCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertAndEraseTime)->Arg(100000);

void BM_SimpleSelections(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    PN::MCEnsemble selection(2, Ranges(count, 9));
    selection.Channel(1) = Ranges(count, 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(selection.SimpleSelections().size());
    state.SetItemsProcessed(state.iterations() * 2 * count);
}
BENCHMARK(BM_SimpleSelections)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
