// Throughput of sample cache files, of the int16 sample conversion, of reads
// through the repeat memo and of frame-rate conversion (the converter alone: bench/compare/whole-process.sh
// times the program's resampling of a file beside sox).

#include "PairedRun.h"
#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/SampleConversion.h"
#include "SoundFile/SoundCacheFile.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/CacheFolder.h"
#include "Utils/Logging.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace PN;

namespace {

constexpr int kChannels = 2;
constexpr PN::SampleTime kBlockFrames = 1 << 16;

std::vector<float> Signal(size_t samples)
{
    std::vector<float> s(samples);
    for (size_t i = 0; i < samples; ++i)
        s[i] = static_cast<float>(0.7 * std::sin(static_cast<double>(i) * 0.001 * (1 + static_cast<double>(i % 7))));
    return s;
}

// A stereo float sound held in memory.
class MemorySound : public SoundData {
public:
    MemorySound(double rate, std::vector<float> samples)
        : SoundData(rate, kChannels, static_cast<PN::SampleTime>(samples.size()) / kChannels), samples_(std::move(samples))
    {
    }

protected:
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        std::copy_n(samples_.begin() + first * kChannels, count * kChannels, out);
        return static_cast<int>(count);
    }

private:
    std::vector<float> samples_;
};

// Reads a minute of stereo in consecutive blocks of range(0) frames, each
// asked twice (a player's or a filler's repeat), through the repeat memo
// (range(1) 1) or without it (0): the memo's price on a single reader.
void BM_RememberedRead(benchmark::State& state)
{
    const PN::SampleTime block = state.range(0);
    MemorySound sound(48000, Signal(static_cast<size_t>(48000 * 60 * kChannels)));
    sound.SetCaching(state.range(1) != 0);
    std::vector<float> out(static_cast<size_t>(block * kChannels));
    const PN::SampleTime frames = sound.MaxFrameCount();
    for (auto _ : state) {
        for (PN::SampleTime f = 0; f < frames; f += block)
            for (int repeat = 0; repeat < 2; ++repeat)
                benchmark::DoNotOptimize(sound.GetSamples(out.data(), f, block));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * ((frames + block - 1) / block));
}
BENCHMARK(BM_RememberedRead)->ArgsProduct({{256, 4096}, {0, 1}})->Unit(benchmark::kMillisecond);

// Writes range(1) MiB of stereo float frames to a new cache file per iteration;
// the file lives in the page cache and goes with its handle. Throughput counts
// the float bytes handed over, whatever the file's format.
void BM_CacheFileWrite(benchmark::State& state)
{
    const auto format = static_cast<CacheFormat>(state.range(0));
    const PN::SampleTime frames = state.range(1) * (1 << 20) / (kChannels * static_cast<int64_t>(sizeof(float)));
    const auto block = Signal(static_cast<size_t>(kBlockFrames * kChannels));
    // One file first, untimed: the first touch of fresh memory is the machine's cost, not ours.
    {
        SoundCacheFile warm(48000, kChannels, format);
        auto destination = warm.MakeDestination();
        for (PN::SampleTime f = 0; f < frames; f += kBlockFrames)
            destination->AcceptSamples(block.data(), std::min(kBlockFrames, frames - f));
    }
    for (auto _ : state) {
        SoundCacheFile file(48000, kChannels, format);
        auto destination = file.MakeDestination();
        for (PN::SampleTime f = 0; f < frames; f += kBlockFrames)
            destination->AcceptSamples(block.data(), std::min(kBlockFrames, frames - f));
        state.PauseTiming(); // deleting the file is not writing it
        destination.reset();
        file = SoundCacheFile(48000, kChannels, format);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * frames * kChannels * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_CacheFileWrite)
    ->Args({static_cast<int>(CacheFormat::Float), 256})
    ->Args({static_cast<int>(CacheFormat::Int16), 256})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Reads a file that sits in the page cache, in blocks, through its sample data:
// range(1) MiB of float frames delivered per iteration.
void BM_CacheFileRead(benchmark::State& state)
{
    const auto format = static_cast<CacheFormat>(state.range(0));
    const PN::SampleTime frames = state.range(1) * (1 << 20) / (kChannels * static_cast<int64_t>(sizeof(float)));
    SoundCacheFile file(48000, kChannels, format);
    {
        const auto block = Signal(static_cast<size_t>(kBlockFrames * kChannels));
        auto destination = file.MakeDestination();
        for (PN::SampleTime f = 0; f < frames; f += kBlockFrames)
            destination->AcceptSamples(block.data(), std::min(kBlockFrames, frames - f));
    }
    auto data = file.MakeSoundData();
    std::vector<float> out(static_cast<size_t>(kBlockFrames * kChannels));
    for (auto _ : state) {
        for (PN::SampleTime f = 0; f < frames; f += kBlockFrames)
            benchmark::DoNotOptimize(data->GetSamples(out.data(), f, kBlockFrames));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frames * kChannels * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_CacheFileRead)
    ->Args({static_cast<int>(CacheFormat::Float), 256})
    ->Args({static_cast<int>(CacheFormat::Int16), 256})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FloatToInt16(benchmark::State& state)
{
    const auto in = Signal(1 << 16);
    std::vector<int16_t> out(in.size());
    for (auto _ : state) {
        ConvertFloatToInt16(in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_FloatToInt16);

void BM_Int16ToFloat(benchmark::State& state)
{
    const auto signal = Signal(1 << 16);
    std::vector<int16_t> in(signal.size());
    ConvertFloatToInt16(signal.data(), in.data(), in.size());
    std::vector<float> out(in.size());
    for (auto _ : state) {
        ConvertInt16ToFloat(in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_Int16ToFloat);

// Converts range(0) seconds of stereo sound from 48000 to 44100 frames per
// second at the converter's full quality, as "sox … rate -v -s 44100" does.
// Little-endian stereo floats streamed from a raw file, as sox reads them.
class RawFileSource : public SoundSource {
public:
    explicit RawFileSource(const char* path) : SoundSource(48000, kChannels), file_(std::fopen(path, "rb")) {}
    ~RawFileSource() override
    {
        if (file_)
            std::fclose(file_);
    }
    bool IsOpen() const { return file_ != nullptr; }

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime numSamples) override
    {
        return static_cast<int>(std::fread(interleaved, sizeof(float) * kChannels, static_cast<size_t>(numSamples), file_));
    }

private:
    FILE* file_;
};

// The conversion of range(0) seconds of a made-up stereo signal held in memory,
// or of the raw file PN_RESAMPLE_RAW names.
void BM_Resample(benchmark::State& state)
{
    const char* raw = std::getenv("PN_RESAMPLE_RAW");
    const PN::SampleTime frames = state.range(0) * 48000;
    SoundDataPtr sound;
    if (!raw || !*raw)
        sound = std::make_shared<MemorySound>(48000, Signal(static_cast<size_t>(frames * kChannels)));
    std::vector<float> out(8192 * kChannels);
    PN::SampleTime produced = 0;
    for (auto _ : state) {
        SoundSourcePtr input;
        if (sound) {
            input = std::make_shared<SoundDataSource>(sound, false, 0);
        } else {
            auto file = std::make_shared<RawFileSource>(raw);
            if (!file->IsOpen()) {
                state.SkipWithError("PN_RESAMPLE_RAW cannot be opened");
                break;
            }
            input = file;
        }
        FrameRateConverter converter(input, 44100, false);
        while (const int n = converter.GetSamples(out.data(), 8192))
            produced += n;
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["output_frames"] = static_cast<double>(produced) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_Resample)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(OncePerProcessWhenPaired);

} // namespace

int main(int argc, char** argv)
{
    // Every cache file logs its birth and death; not what is measured here.
    PN::SetLogSink([](PN::LogLevel, const std::string&) {});
    // The cache folder is the system's temporary folder unless PN_BENCH_CACHE_FOLDER names another.
    const char* folder = std::getenv("PN_BENCH_CACHE_FOLDER");
    if (folder && *folder)
        PN::SetCacheFolder(folder);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
