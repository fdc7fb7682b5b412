// The audio streamer's process call: 8 stereo sources mixed into a stereo device
// and one stereo destination fed, per callback of one period. Target: the call
// takes at most 5% of the period (counter period_fraction, the median call over
// the period's length).

#include "AudioIO/AudioStreamer.h"
#include "AudioIO/AudioStreamerImpl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000;

// A backend without a device: starting and stopping do nothing, and the benchmark itself plays the
// part of the audio thread by calling Callback.
class BenchImpl : public PN::AudioStreamerImpl {
public:
    BenchImpl() { SetFormat(2, 2, kRate); }
    void Start(bool) override {}
    void Stop() override {}
    bool IsActive() override { return false; }
    void Callback(const float* in, float* out, int frames) { CallProcess(in, out, frames, 0); }
};

// A stereo tone, computed per frame as a real player's mix would be.
class ToneSource : public PN::SoundSource {
public:
    explicit ToneSource(double step) : SoundSource(kRate, 2), step_(step) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime frames) override
    {
        for (PN::SampleTime f = 0; f < frames; ++f) {
            // The phase climbs by one step per frame and drops by 2 once past 1, a sawtooth
            // between -1 and 1. With step 0.001 it repeats every 2000 frames, which is 24 Hz at 48
            // kHz.
            phase_ += step_;
            if (phase_ > 1)
                phase_ -= 2;
            out[2 * f] = float(0.1 * phase_);
            out[2 * f + 1] = float(-0.1 * phase_);
        }
        // Reports every requested frame as delivered, so a source never runs dry during the
        // measurement.
        return int(frames);
    }

private:
    double step_;
    double phase_ = 0;
};

void BM_StreamerProcess8StereoSources(benchmark::State& state)
{
    const int period = int(state.range(0));
    PN::AudioStreamer streamer;
    auto impl = std::make_unique<BenchImpl>();
    // Taken before the move: the streamer owns the backend from then on, and this pointer is valid
    // only as long as the streamer keeps it.
    BenchImpl* backend = impl.get();
    streamer.SetImpl(std::move(impl));
    std::vector<std::shared_ptr<ToneSource>> sources;
    for (int i = 0; i < 8; ++i) {
        // A different step for each source gives eight different tones.
        sources.push_back(std::make_shared<ToneSource>(0.001 * (i + 1)));
        streamer.AddSource(sources.back(), {}, {});
        streamer.SetSourceGain(sources.back(), 0.5);
    }
    // The destination adds to this, and it is handed to DoNotOptimize at the end, so the compiler
    // cannot drop the work. It must outlive the streamer's use of the callback.
    float sink = 0;
    streamer.AddDest([&](const float* frames, int count, int) { sink += frames[count - 1]; }, 2, kRate, {}, false,
                     {});
    std::vector<float> input(size_t(period) * 2, 0.25f), output(size_t(period) * 2);
    std::vector<double> seconds;
    // Room for about a million timings, so that the vector does not normally grow between calls.
    seconds.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        backend->Callback(input.data(), output.data(), period);
        // The clock is read before the result is stored, so storing it is not part of the measured
        // time.
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(output.data());
    }
    benchmark::DoNotOptimize(sink);
    if (!seconds.empty()) {
        std::sort(seconds.begin(), seconds.end());
        const double periodSeconds = period / kRate;
        // At 256 frames the period is 256 / 48000 s, about 5.33 ms, so a median call of 0.1 ms
        // gives about 0.019.
        state.counters["period_fraction"] = seconds[seconds.size() / 2] / periodSeconds;
        state.counters["p99_period_fraction"] =
            seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)] / periodSeconds;
    }
}
BENCHMARK(BM_StreamerProcess8StereoSources)->Arg(256)->Arg(4096)->Arg(10000);

} // namespace
BENCHMARK_MAIN();
