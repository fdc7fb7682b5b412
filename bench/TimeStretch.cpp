// Time stretching and noise reduction: a whole stretch by 1.25 through the
// index-0 engine (the file in PN_BENCH_INPUT when set, else a minute of
// generated stereo), one live 512-frame chunk from a running engine (its
// figure is also given as a fraction of the chunk's duration), and noise
// reduction through SoX's "noisered" as the denoise node computes it.
// bench/compare/stretch.sh sets these beside the rubberband and sox tools;
// BM_Stretch125BesideRubberband pairs the stretch with the tool in one run.

#include "Effects/DenoiseEffect.h"
#include "Effects/TimeStretchEngines.h"
#include "FileFormats/RegisterFileFormats.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/SOXEffectProcessor.h"
#include "SoundFile/SoundDataSource.h"
#include "SideBySide.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

using namespace PN;

namespace {

constexpr double kRate = 48000;

// Two channels of tones and a sweep, computed on demand.
class ToneData : public SoundData {
public:
    explicit ToneData(PN::SampleTime frames) : SoundData(kRate, 2, frames) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime i = 0; i < count; ++i) {
            const double t = double(first + i) / kRate;
            out[2 * i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440 * t));
            out[2 * i + 1] = 0.3f * float(std::sin(2 * std::numbers::pi * (200 + 50 * t) * t));
        }
        return int(count);
    }
};

SoundDataPtr Input(PN::SampleTime seconds)
{
    if (const char* path = std::getenv("PN_BENCH_INPUT")) {
        RegisterFileFormats();
        return ReadSoundFile(path);
    }
    return std::make_shared<ToneData>(PN::SampleTime(kRate) * seconds);
}

void BM_Stretch125(benchmark::State& state)
{
    RegisterPitchSpeedEngines();
    SoundDataPtr input = Input(state.range(0));
    PitchSpeedParams params;
    params.time = 1.25;
    const PN::SampleTime total = PN::SampleTime(double(input->MaxFrameCount()) * 1.25);
    std::vector<float> block(4096 * size_t(input->ChannelCount()));
    for (auto _ : state) {
        auto engine = MakePitchSpeedEngine(0, std::make_shared<SoundDataSource>(input, false, 0), params, false);
        for (PN::SampleTime done = 0; done < total; done += 4096)
            engine->GetSamples(block.data(), std::min<PN::SampleTime>(4096, total - done));
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_Stretch125)->Arg(60)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Our stretch of a minute of 48 kHz stereo WAV by 1.25 at a constant pitch,
// from reading the file to the last output frame, beside the rubberband tool
// doing the same with the same engine (`rubberband -R -3 -t 1.25`, its
// finer engine in real-time mode) from file to file.
void BM_Stretch125BesideRubberband(benchmark::State& state)
{
    char folder[] = "/tmp/pn-bench-stretch-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string input = std::string(folder) + "/in.wav", output = std::string(folder) + "/rb.wav";
    if (!PNBench::Run({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", input, "synth", "60", "sine", "440",
                       "sine", "200-3000", "gain", "-6"})) {
        state.SkipWithError("sox could not make the input");
        return;
    }
    RegisterFileFormats();
    RegisterPitchSpeedEngines();
    PitchSpeedParams params;
    params.time = 1.25;
    std::vector<float> block(4096 * 2);
    const auto ours = [&] {
        const SoundDataPtr data = ReadSoundFile(input);
        const PN::SampleTime total = PN::SampleTime(double(data->MaxFrameCount()) * 1.25);
        auto engine = MakePitchSpeedEngine(0, std::make_shared<SoundDataSource>(data, false, 0), params, false);
        for (PN::SampleTime done = 0; done < total; done += 4096)
            engine->GetSamples(block.data(), std::min<PN::SampleTime>(4096, total - done));
        benchmark::DoNotOptimize(block.data());
        return data->ChannelCount() == 2;
    };
    const auto theirs = [&] { return PNBench::Run({"rubberband", "-q", "-R", "-3", "-t", "1.25", input, output}); };
    // One pair to warm the caches, not counted.
    if (!ours() || !theirs()) {
        state.SkipWithError("the warm-up pair failed");
        return;
    }
    PNBench::Paired(state, ours, theirs);
    std::remove(input.c_str());
    std::remove(output.c_str());
    rmdir(folder);
}
BENCHMARK(BM_Stretch125BesideRubberband)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_LiveChunk512(benchmark::State& state)
{
    RegisterPitchSpeedEngines();
    auto input = std::make_shared<ToneData>(PN::SampleTime(kRate) * 3600);
    PitchSpeedParams params;
    params.time = 1.0 / 1.1; // playing 10% fast
    // As the player makes it: its pitch may change while it plays.
    auto engine = MakePitchSpeedEngine(0, std::make_shared<SoundDataSource>(input, true, 0), params, true);
    std::vector<float> block(512 * 2);
    for (int i = 0; i < 20; ++i)
        engine->GetSamples(block.data(), 512); // past the start-up
    for (auto _ : state)
        benchmark::DoNotOptimize(engine->GetSamples(block.data(), 512));
    state.counters["of_chunk_duration"] =
        benchmark::Counter(double(state.iterations()) * 512.0 / kRate, benchmark::Counter::kIsRate |
                                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_LiveChunk512)->Unit(benchmark::kMicrosecond);

void BM_Denoise(benchmark::State& state)
{
    SoundDataPtr input = Input(state.range(0));
    // The profile in PN_BENCH_PROFILE when set (the comparison gives both sides one), else one measured here.
    const char* given = std::getenv("PN_BENCH_PROFILE");
    std::string path = given ? given : std::string("/tmp/pn-bench-prof.txt");
    if (!given) {
        const NoiseProfile profile = GetNoiseProfile(
            std::make_shared<SoundDataSource>(std::make_shared<ToneData>(PN::SampleTime(kRate)), false, 0));
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(WriteNoiseProfile(profile).c_str(), f);
        std::fclose(f);
    }
    std::vector<float> block(4096 * size_t(input->ChannelCount()));
    for (auto _ : state) {
        SOXEffectProcessor processor("noisered", std::make_shared<SoundDataSource>(input, false, 0), {path, "0.5"}, -1);
        while (processor.GetSamples(block.data(), 4096) > 0) {
        }
    }
    if (!given)
        std::remove(path.c_str());
}
BENCHMARK(BM_Denoise)->Arg(60)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
