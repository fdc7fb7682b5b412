#pragma once
// Every paired figure is reported the same way: the ratios of our side over
// the reference side, one per pair, as the counters ratio_min, ratio_median
// and ratio_max (lower is better).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace PNBench {

// Sorts `ratios` and sets the three counters; returns the median (0 when
// there was no pair).
inline double ReportRatios(benchmark::State& state, std::vector<double>& ratios)
{
    if (ratios.empty())
        return 0.0;
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = median;
    state.counters["ratio_max"] = ratios.back();
    return median;
}

} // namespace PNBench
