// The recorder's share of an input callback: a stereo period kept into its
// destination, queued for the meter's thread and checked for glitches, through
// the process's input streamer. Target: at most 5% of the period (counter
// period_fraction, the mean call over the period's length).

#include "AudioIO/AudioStreamer.h"
#include "AudioIO/AudioStreamerImpl.h"
#include "AudioIO/SoundRecorder.h"
#include "AudioIO/Streamers.h"
#include "SoundFile/SoundDestination.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000;

class BenchInput : public PN::AudioStreamerImpl {
public:
    BenchInput() { SetFormat(2, 0, kRate); }
    void Start(bool) override { active_ = true; }
    void Stop() override { active_ = false; }
    bool IsActive() override { return active_; }
    void Callback(const float* in, int frames) { CallProcess(in, nullptr, frames, 0); }

private:
    bool active_ = false;
};

void BM_RecorderInputCallback(benchmark::State& state)
{
    const int period = int(state.range(0));
    auto made = std::make_unique<BenchInput>();
    BenchInput* input = made.get();
    PN::AudioHW::InputStreamer().SetImpl(std::move(made));
    {
        PN::SoundRecorder recorder;
        recorder.SetDestination(std::make_shared<PN::CallbackSoundDestination>(
            kRate, 2, [](const float*, PN::SampleTime frames) { return int(frames); }));
        recorder.Record({}, 0, {}, {});
        std::vector<float> block(size_t(period) * 2, 0.25f);
        for (auto _ : state)
            input->Callback(block.data(), period);
        // Wall time per second of input: the share of each period the call takes.
        state.counters["period_fraction"] = benchmark::Counter(
            double(state.iterations()) * period / kRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        recorder.Stop();
    }
    PN::AudioHW::InputStreamer().ResetImpl();
}
BENCHMARK(BM_RecorderInputCallback)->Arg(256)->Arg(1024)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
