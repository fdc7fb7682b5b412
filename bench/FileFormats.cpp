// Opening and decoding a long WAV file through the format registry, and
// exporting it again as WAV: the library's share of the program's open and
// export (bench/compare/whole-process.sh times those as whole processes
// beside ffmpeg and sox).
//
// PN_BENCH_WAV names the file to read; without it a 10-minute 48 kHz stereo
// 24-bit file is written first into the temporary folder.

#include "FileFormats/RegisterFileFormats.h"
#include "PairedRun.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/ReadSoundFile.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace PN;

namespace {

constexpr PN::SampleTime kBlockFrames = 1 << 16;

// Two tones made of integer steps, cheap to compute and not silence.
class Tones : public SoundData {
public:
    explicit Tones(PN::SampleTime frames) : SoundData(48000, 2, frames) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime f = first; f < first + count; ++f) {
            *out++ = static_cast<float>((f % 109) - 54) / 64.0f;
            *out++ = static_cast<float>((f % 251) - 125) / 160.0f;
        }
        return static_cast<int>(count);
    }
};

FormatSettings WAV24()
{
    FormatSettings settings;
    settings.bitDepth = 24;
    return settings;
}

// The file the benchmarks read, made once per run when none is given.
const std::string& InputWAV()
{
    static const std::string path = [] {
        SetLogSink([](PN::LogLevel, const std::string&) {}); // the export's log lines are not the figures
        RegisterFileFormats();
        if (const char* given = std::getenv("PN_BENCH_WAV"))
            return std::string(given);
        static const PN::TempFileCleanerPtr name = MakeTempFileCleaner(MakeTempFile(), false);
        static const PN::TempFileCleanerPtr made = MakeTempFileCleaner(name->path + ".wav", false);
        std::string error;
        if (!ExportSound(std::make_shared<Tones>(PN::SampleTime(600) * 48000), made->path, WAV24(), MetaData(), true, {},
                         &error))
            fprintf(stderr, "could not make the input file:%s\n", error.c_str());
        return made->path;
    }();
    return path;
}

void BM_OpenAndDecodeWAV(benchmark::State& state)
{
    const std::string& path = InputWAV();
    std::vector<float> block;
    PN::SampleTime frames = 0;
    for (auto _ : state) {
        SoundDataPtr data = ReadSoundFile(path);
        frames = data->MaxFrameCount();
        block.resize(static_cast<size_t>(kBlockFrames * data->ChannelCount()));
        for (PN::SampleTime f = 0; f < frames; f += kBlockFrames)
            benchmark::DoNotOptimize(data->GetSamples(block.data(), f, kBlockFrames));
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.SetBytesProcessed(state.iterations() * frames * 2 * 3);
}
BENCHMARK(BM_OpenAndDecodeWAV)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->Apply(OncePerProcessWhenPaired);

void BM_ExportWAV(benchmark::State& state)
{
    const std::string& path = InputWAV();
    const std::string out = path + ".out.wav";
    PN::SampleTime frames = 0;
    for (auto _ : state) {
        SoundDataPtr data = ReadSoundFile(path);
        frames = data->MaxFrameCount();
        std::string error;
        if (!ExportSound(data, out, WAV24(), MetaData(), true, {}, &error))
            state.SkipWithError(("export failed:" + error).c_str());
        // Removing the copy is not exporting it. A paired run leaves it to the
        // script, which removes both sides' outputs outside the timed runs.
        if (PairedRun())
            continue;
        state.PauseTiming();
        unlink(out.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * frames * 2 * 3);
}
BENCHMARK(BM_ExportWAV)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->Apply(OncePerProcessWhenPaired);

} // namespace

BENCHMARK_MAIN();
