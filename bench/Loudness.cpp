// The loudness meter: the real-time meter's cost per 4096-frame block (with
// the allocations made while it runs, which must stay 0), and integrated
// loudness with true peak over a raw float file: the meter alone (the
// program's "analyze" as a whole process is timed beside ffmpeg's ebur128
// filter by bench/compare/whole-process.sh).

#include "SoundFile/LoudnessMeter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<long> allocations{0};
}

// Counts every allocation of the program; GCC cannot see that the deletes
// below pair with this new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kChannels = 2;
constexpr int kBlockFrames = 4096;

std::vector<float> Signal(size_t samples)
{
    std::vector<float> s(samples);
    for (size_t i = 0; i < samples; ++i)
        s[i] = static_cast<float>(0.7 * std::sin(static_cast<double>(i) * 0.001 * (1 + static_cast<double>(i % 7))));
    return s;
}

// The player's meter: peaks and both windows, no gating, no true peak.
void BM_MeterBlock(benchmark::State& state)
{
    PN::LoudnessMeter meter(kChannels, 48000, 3.0, false, false, false);
    const std::vector<float> block = Signal(kBlockFrames * kChannels);
    const long before = allocations.load();
    for (auto _ : state) {
        meter.Process(block.data(), kBlockFrames);
        benchmark::DoNotOptimize(meter.TakePeak(0));
    }
    state.counters["allocations"] = double(allocations.load() - before);
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
}
BENCHMARK(BM_MeterBlock);

// Integrated loudness and true peak of PN_BENCH_RAW (48 kHz stereo 32-bit
// floats, little-endian), read in 4096-frame blocks; 10 s of a made-up signal
// when it is not set.
void BM_IntegratedTruePeak(benchmark::State& state)
{
    const char* path = std::getenv("PN_BENCH_RAW");
    std::vector<float> block(kBlockFrames * kChannels);
    const std::vector<float> made = path ? std::vector<float>() : Signal(size_t(48000 * 10 * kChannels));
    for (auto _ : state) {
        PN::LoudnessMeter meter(kChannels, 48000, 0, true, true, false);
        if (path) {
            FILE* in = std::fopen(path, "rb");
            if (!in) {
                state.SkipWithError("PN_BENCH_RAW cannot be opened");
                return;
            }
            size_t frames;
            while ((frames = std::fread(block.data(), sizeof(float) * kChannels, kBlockFrames, in)) > 0)
                meter.Process(block.data(), int64_t(frames));
            std::fclose(in);
        } else {
            for (size_t f = 0; f < made.size() / kChannels; f += kBlockFrames)
                meter.Process(made.data() + f * kChannels,
                              int64_t(std::min<size_t>(kBlockFrames, made.size() / kChannels - f)));
        }
        double loudness = 0;
        float peak = 0;
        for (int c = 0; c < kChannels; ++c) {
            loudness += meter.IntegratedLoudness(c);
            peak = std::max(peak, meter.TruePeak(c));
        }
        state.counters["LUFS"] = 10 * std::log10(loudness);
        state.counters["true_peak_dB"] = 20 * std::log10(peak);
    }
}
BENCHMARK(BM_IntegratedTruePeak)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
