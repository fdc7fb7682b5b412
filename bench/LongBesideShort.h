#pragma once
// What the "long document beside a short one" benchmarks share: one pass of
// each per iteration, timed in the same run, with the ratio long ÷ short as
// min/median/max counters (lower is better) and the median absolute times;
// and a generated signal with its overview trees, where whole minutes of a
// long document are one minute's tree inserted into itself.

#include "PreviewCache/CacheNode.h"
#include "Ratios.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace PNBench {

// Runs `longPass` then `shortPass` in every iteration; the iteration's time is
// the long pass's. `unit` names the time counters ("ms" or "us").
template <typename LongPass, typename ShortPass>
void RunLongBesideShort(benchmark::State& state, LongPass longPass, ShortPass shortPass, const std::string& unit)
{
    const auto seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::vector<double> ratios, longTimes, shortTimes;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        longPass();
        const auto middle = std::chrono::steady_clock::now();
        shortPass();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(seconds(middle - start));
        longTimes.push_back(seconds(middle - start));
        shortTimes.push_back(seconds(end - middle));
        ratios.push_back(longTimes.back() / shortTimes.back());
    }
    std::sort(longTimes.begin(), longTimes.end());
    std::sort(shortTimes.begin(), shortTimes.end());
    const double scale = unit == "us" ? 1e6 : 1e3;
    ReportRatios(state, ratios);
    state.counters["10h_" + unit] = longTimes[longTimes.size() / 2] * scale;
    state.counters["10s_" + unit] = shortTimes[shortTimes.size() / 2] * scale;
}

constexpr int64_t kGeneratedRate = 48000;

// The zooms of the drawing benchmarks, as state.range(0): the visible length in
// milliseconds, 0 for the whole document (whole, 1 h, 6 min, 36 s, 3.6 s,
// 360 ms, 36 ms, 10 ms).
inline void EveryZoom(benchmark::internal::Benchmark* b)
{
    for (int64_t ms : {0, 3600000, 360000, 36000, 3600, 360, 36, 10})
        b->Arg(ms);
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Documents with Paint(visible frames) drawn at the zoom of state.range(0).
// The first pass of each makes the label textures of this zoom: kept out.
template <typename Document>
void PaintLongBesideShort(benchmark::State& state, Document& longDoc, Document& shortDoc)
{
    const double length = state.range(0) == 0 ? 1e18 : double(state.range(0)) * double(kGeneratedRate) / 1000;
    longDoc.Paint(length);
    shortDoc.Paint(length);
    RunLongBesideShort(state, [&] { longDoc.Paint(length); }, [&] { shortDoc.Paint(length); }, "ms");
}

// A deterministic signal: a few sines under noise hashed from the frame number.
inline float GeneratedSample(int channel, int64_t frame)
{
    uint64_t h = uint64_t(frame) * 0x9E3779B97F4A7C15ull + uint64_t(channel + 1) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    const float noise = float(h & 0xFFFF) / 65535.0f - 0.5f;
    const double t = double(frame % (kGeneratedRate * 60)) / double(kGeneratedRate);
    return float(0.5 * std::sin(2 * M_PI * (220 + 110 * channel) * t) * std::sin(2 * M_PI * 0.05 * t)) +
           0.2f * noise;
}

inline PN::CacheNodePtr GeneratedTree(int channel, int64_t frames)
{
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int64_t f = 0; f < frames; ++f)
        samples[size_t(f)] = GeneratedSample(channel, f);
    PN::CacheNodePtr tree(new PN::CacheNode(int64_t(0)));
    for (int64_t at = 0; at < frames; at += 409600) {
        const int64_t n = std::min<int64_t>(409600, frames - at);
        tree = tree->Append(tree, samples.data() + at, n);
    }
    return tree;
}

// A tree over `frames` distinct frames, built as a file's fill builds it: a
// block at a time, without holding the samples.
inline PN::CacheNodePtr GeneratedDistinctTree(int channel, int64_t frames)
{
    std::vector<float> block(409600);
    PN::CacheNodePtr tree(new PN::CacheNode(int64_t(0)));
    for (int64_t at = 0; at < frames; at += int64_t(block.size())) {
        const int64_t n = std::min<int64_t>(int64_t(block.size()), frames - at);
        for (int64_t i = 0; i < n; ++i)
            block[size_t(i)] = GeneratedSample(channel, at + i);
        tree = tree->Append(tree, block.data(), n);
    }
    return tree;
}

// Whole minutes made of one minute's tree, doubled then topped up: shared
// nodes, so the reads of a long document built so are those of one minute.
inline PN::CacheNodePtr GeneratedLongTree(int channel, int minutes)
{
    const PN::CacheNodePtr minute = GeneratedTree(channel, kGeneratedRate * 60);
    PN::CacheNodePtr tree = minute;
    int have = 1;
    while (have * 2 <= minutes) {
        tree = tree->Insert(tree, tree->FrameCount(), tree);
        have *= 2;
    }
    for (; have < minutes; ++have)
        tree = tree->Insert(tree, tree->FrameCount(), minute);
    return tree;
}

} // namespace PNBench
