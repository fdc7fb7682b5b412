#pragma once
// The side-by-side scripts (bench/compare/) pair each run of a tool with one
// whole process of ours: with PN_PAIRED_RUN set, a benchmark applying this runs
// its body once.

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace PN {

inline void OncePerProcessWhenPaired(benchmark::internal::Benchmark* b)
{
    const char* paired = std::getenv("PN_PAIRED_RUN");
    if (paired && *paired)
        b->Iterations(1)->Repetitions(1);
}

} // namespace PN
