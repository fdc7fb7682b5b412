// The audio thread's read through the playback read-ahead, and transient
// detection. Targets: a 512-frame read has p99 <= 5 us and allocates nothing
// (counters p99_us and allocations); detection runs at least 100 times faster
// than real time (counter x_realtime).

#include "SoundFile/FeederThread.h"
#include "SoundFile/Transients.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

// The replacements below pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Allocations made by the thread that counts them.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;

} // namespace

void* operator new(std::size_t size)
{
    if (tCounting)
        ++tAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

using namespace PN;

namespace {

constexpr double kRate = 44100;

// Stereo sound in memory: a sine in each channel with a little of a second one,
// and a percussive hit every half second (something for the detector to find).
class MemorySound : public SoundData {
public:
    explicit MemorySound(PN::SampleTime frames) : SoundData(kRate, 2, frames), samples_(static_cast<size_t>(frames) * 2)
    {
        for (PN::SampleTime f = 0; f < frames; ++f) {
            const double t = static_cast<double>(f) / kRate;
            const double sinceHit = std::fmod(t, 0.5);
            const double hit = sinceHit < 0.05 ? 0.6 * std::exp(-sinceHit * 80) * std::sin(2 * M_PI * 3000 * t) : 0;
            samples_[static_cast<size_t>(2 * f)] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t) + hit);
            samples_[static_cast<size_t>(2 * f + 1)] = static_cast<float>(0.2 * std::sin(2 * M_PI * 330 * t) + hit);
        }
    }

protected:
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        std::copy_n(samples_.begin() + first * 2, count * 2, out);
        return static_cast<int>(count);
    }

private:
    std::vector<float> samples_;
};

// Reads 512 frames at a time through a started read-ahead, looping over a
// two-range selection that the window holds entirely (as the player does once
// the pre-roll is in). Every read is timed on its own.
void BM_ReadAheadRead512(benchmark::State& state)
{
    auto data = std::make_shared<MemorySound>(static_cast<PN::SampleTime>(10 * kRate));
    Ensemble ranges;
    ranges.Add({1000, 100000});
    ranges.Add({150000, 250000});
    auto feeder = std::make_shared<FeederThread>(data, MCEnsemble(2, ranges), boost::function<void()>(), false);
    feeder->SetPosition(1000);
    feeder->Start();
    feeder->Cache().WaitForFramesAhead(ranges.TotalLength());

    std::vector<float> out(2 * 512);
    std::vector<double> micros;
    micros.reserve(1 << 22);
    PN::SampleTime position = 1000;
    long allocations = 0;
    for (auto _ : state) {
        tCounting = true;
        tAllocations = 0;
        const auto start = std::chrono::steady_clock::now();
        feeder->GetSamples(out.data(), position, 512);
        const auto stop = std::chrono::steady_clock::now();
        allocations += tAllocations;
        tCounting = false;
        if (micros.size() < micros.capacity())
            micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        benchmark::DoNotOptimize(out.data());
        // Next frames of the selection, wrapping at its end like a loop.
        position += 512;
        if (position >= 100000 && position < 150000)
            position = 150000 + (position - 100000);
        else if (position >= 250000)
            position = 1000;
    }
    feeder->Stop();

    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    int64_t missedReads = 0, missedFrames = 0;
    feeder->TakeUnderrunCounts(missedReads, missedFrames);
    state.counters["missed_frames"] = static_cast<double>(missedFrames);
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_ReadAheadRead512);

// Lists the transients of range(0) seconds of stereo sound.
void BM_ListTransients(benchmark::State& state)
{
    const double seconds = static_cast<double>(state.range(0));
    auto data = std::make_shared<MemorySound>(static_cast<PN::SampleTime>(seconds * kRate));
    ListTransients(data, 4.0f); // builds the filter bank outside the timing
    size_t found = 0;
    for (auto _ : state) {
        const auto transients = ListTransients(data, 4.0f);
        found = transients.size();
        benchmark::DoNotOptimize(transients.data());
    }
    state.counters["transients"] = static_cast<double>(found);
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * data->MaxFrameCount());
}
BENCHMARK(BM_ListTransients)->Arg(30)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
