#pragma once
// The side-by-side scripts (bench/compare/) pair each run of a tool with one
// whole process of ours: with PN_PAIRED_RUN set, a benchmark applying this runs
// its body once.

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace PN {

inline bool PairedRun()
{
    const char* paired = std::getenv("PN_PAIRED_RUN");
    return paired && *paired;
}

inline void OncePerProcessWhenPaired(benchmark::internal::Benchmark* b)
{
    if (PairedRun())
        b->Iterations(1)->Repetitions(1);
}

} // namespace PN
