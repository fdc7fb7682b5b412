// Set operations on selections of 100,000 ranges per channel: each is one
// linear merge, so time per range should stay flat as selections grow.

#include "Ratios.h"
#include "SchemeFunctions/Selection.h"
#include "Utils/EnsembleT.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/MCEnsemble.h"

#include <benchmark/benchmark.h>
#include <libguile.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

// `count` ranges of random lengths and gaps, ascending, starting at `offset`.
PN::Ensemble Ranges(int count, unsigned seed, PN::SampleTime offset = 0)
{
    // The engine starts from the seed alone, so equal arguments give equal ranges on every call.
    // ProceduresBesideNative and DefineSelections rely on this to build the same operands
    // separately.
    std::mt19937 random(seed);
    // Both draws are at least 1, so no range is empty and none touches the one before. With a gap
    // of 5 and a length of 10 the first range runs from 5 to 15 and the next starts at 16 or
    // later, which keeps `count` ranges distinct.
    std::uniform_int_distribution<int> length(1, 100), gap(1, 100);
    PN::Ensemble e;
    PN::SampleTime at = offset;
    for (int i = 0; i < count; ++i) {
        // The gap and the length are drawn in separate statements because the order of two draws
        // inside one expression or argument list could differ between compilers, and with it the
        // ranges.
        const PN::SampleTime b = at + gap(random);
        const PN::SampleTime end = b + length(random);
        e.Add({b, end});
        at = end;
    }
    return e;
}

// Times `operation` on two operands of `count` ranges each. Their construction stays outside the
// timed loop, but the copy of `a` is inside it.
template <typename Operation>
void SetOperation(benchmark::State& state, Operation operation)
{
    const int count = static_cast<int>(state.range(0));
    const PN::Ensemble a = Ranges(count, 1), b = Ranges(count, 2, 17);
    for (auto _ : state) {
        // The operation changes its first operand in place, so each iteration needs a fresh copy;
        // otherwise the second one would work on the result of the first.
        PN::Ensemble result = a;
        operation(result, b);
        benchmark::DoNotOptimize(result.RangeCount());
    }
    // An item is one input range, counted over both operands: 1,000 ranges a side make 2,000 items
    // per iteration.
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
// With two sizes a hundredfold apart, a linear merge should show about the same items per second
// in both rows.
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
    // Two operands of two channels each: 100,000 ranges per channel make 400,000 items per
    // iteration.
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
    // The vector is a copy of its own, which can be shuffled and outlives the temporary ensemble
    // it is taken from.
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
    // Gaps and lengths both average 50.5, so 100,000 ranges span about 10.1 million frames and
    // some 50,000 of them lie beyond the middle.
    const PN::SampleTime middle = (source.Begin() + source.End()) / 2;
    for (auto _ : state) {
        PN::Ensemble e = source;
        e.InsertTime({middle, middle + 1000});
        e.EraseTime({middle, middle + 1000});
        benchmark::DoNotOptimize(e.RangeCount());
    }
    // Each range counts once per iteration, though the time covers the copy, the insertion and the
    // erasure together.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertAndEraseTime)->Arg(100000);

void BM_SimpleSelections(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    PN::MCEnsemble selection(2, Ranges(count, 9));
    // A different seed gives the second channel its own edges, so the two channels don't simply
    // repeat each other.
    selection.Channel(1) = Ranges(count, 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(selection.SimpleSelections().size());
    state.SetItemsProcessed(state.iterations() * 2 * count);
}
BENCHMARK(BM_SimpleSelections)->Arg(10000);

// The same union and difference through the scripts' procedures
// (selection-add-selection, selection-remove-selection on one-channel
// selections), paired in each iteration with the native operation above; the
// counters give procedure time ÷ native time as min/median/max (target: at
// most 1.3).
void DefineSelections(int count)
{
    // The registration runs once per process, while the definitions below run on each call because
    // they depend on `count`.
    static bool defined = [] {
        PN::WithGuile([] {
            PN::RegisterSelectionSchemeProcedures();
            PN::DefineCorvelPrimitiveModule();
            scm_c_use_module("corvel-primitive");
        });
        return true;
    }();
    (void)defined;
    PN::WithGuile([&] {
        // The seeds and the offset must match those of `a` and `b` in ProceduresBesideNative, or
        // the two sides would work on different ranges.
        scm_c_define("bench-a", scm_call_1(scm_c_eval_string("deserialize-selection"),
                                           PN::ToSCM(PN::MCEnsemble(1, Ranges(count, 1)))));
        scm_c_define("bench-b", scm_call_1(scm_c_eval_string("deserialize-selection"),
                                           PN::ToSCM(PN::MCEnsemble(1, Ranges(count, 2, 17)))));
    });
}

template <typename Operation>
void ProceduresBesideNative(benchmark::State& state, const char* procedure, Operation operation)
{
    // Both sides repeat the operation this often per iteration, which spreads the cost of entering
    // Guile mode and evaluating the loop's text over 20 calls.
    constexpr int kRounds = 20;
    const int count = static_cast<int>(state.range(0));
    DefineSelections(count);
    const PN::Ensemble a = Ranges(count, 1), b = Ranges(count, 2, 17);
    // The counter runs from 0 to 19. Each result is deleted in its round, as the native side's
    // copy is destroyed at the end of its own.
    const std::string loop = "(let loop ((i 0)) (when (< i " + std::to_string(kRounds) + ") (delete-selection (" +
                             procedure + " bench-a bench-b)) (loop (+ i 1))))";
    std::vector<double> ratios;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        PN::WithGuile([&] { scm_c_eval_string(loop.c_str()); });
        const double scheme = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            PN::Ensemble result = a;
            operation(result, b);
            benchmark::DoNotOptimize(result.RangeCount());
        }
        const double native = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // One ratio per iteration, from two runs back to back: 26 ms in Scheme over 20 ms native
        // gives 1.3.
        ratios.push_back(scheme / native);
    }
    PNBench::ReportRatios(state, ratios);
}

void BM_UnionThroughProcedures(benchmark::State& state)
{
    // The procedure's name and the lambda must stand for the same operation, since nothing checks
    // that their results agree.
    ProceduresBesideNative(state, "selection-add-selection",
                           [](PN::Ensemble& a, const PN::Ensemble& b) { a.AddEnsemble(b); });
}
void BM_DifferenceThroughProcedures(benchmark::State& state)
{
    ProceduresBesideNative(state, "selection-remove-selection",
                           [](PN::Ensemble& a, const PN::Ensemble& b) { a.RemoveEnsemble(b); });
}
// The fixed count yields nine ratios. The benchmark's own time column covers both sides together,
// so the counters are the figures to compare.
BENCHMARK(BM_UnionThroughProcedures)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_DifferenceThroughProcedures)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(9);

} // namespace

BENCHMARK_MAIN();
