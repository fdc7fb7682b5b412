// FLAC and Ogg Vorbis through the format registry beside the reference
// tools, paired in every iteration on the same file: decoding beside
// "flac -d" and "oggdec" (to /dev/null), exporting beside "flac -5" and
// "oggenc -q4" followed by "sync" of their file (our exports are durable
// when they return). The counters are Peltrane's wall time over the tool's
// (lower is better): the least, the median and the largest of the pairs.
// The argument is the length in seconds of the 44.1 kHz stereo 16-bit input.
// bench/compare/flac-vorbis.sh prints them.

#include "FileFormats/RegisterFileFormats.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/ReadSoundFile.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"
#include "SideBySide.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace PN;

namespace {

constexpr PN::SampleTime kBlockFrames = 1 << 16;

using PNBench::Run;
using PNBench::WallSeconds;

FormatSettings Settings(FormatSettings::FileType type)
{
    FormatSettings settings;
    settings.fileType = type;
    settings.bitDepth = 16;
    settings.compressionLevel = 5;
    settings.vbr = true;
    settings.vbrQuality = 4;
    return settings;
}

// The input WAV of that length, and the same coded by the tool.
struct Inputs {
    PN::TempFileCleanerPtr name, wav, flac, ogg;
};

const Inputs* MakeInputs(benchmark::State& state)
{
    static std::map<PN::SampleTime, Inputs> made;
    const PN::SampleTime seconds = state.range(0);
    if (auto it = made.find(seconds); it != made.end())
        return &it->second;
    SetLogSink([](PN::LogLevel, const std::string&) {}); // the export's log lines are not the figures
    RegisterFileFormats();
    const std::string base = MakeTempFile();
    Inputs inputs{MakeTempFileCleaner(base, false), MakeTempFileCleaner(base + ".wav", false), MakeTempFileCleaner(base + ".flac", false),
                  MakeTempFileCleaner(base + ".ogg", false)};
    if (!Run({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", inputs.wav->path, "synth",
              std::to_string(seconds), "sine", "300-3000", "pinknoise", "gain", "-6"}) ||
        !Run({"flac", "-5", "-s", "-f", "-o", inputs.flac->path, inputs.wav->path}) ||
        !Run({"oggenc", "-Q", "-q", "4", "-o", inputs.ogg->path, inputs.wav->path})) {
        state.SkipWithError("could not make the inputs with sox, flac and oggenc");
        return nullptr;
    }
    return &made.emplace(seconds, std::move(inputs)).first->second;
}

void Decode(const std::string& path)
{
    SoundDataPtr data = ReadSoundFile(path);
    std::vector<float> block(static_cast<size_t>(kBlockFrames * data->ChannelCount()));
    for (PN::SampleTime f = 0; f < data->MaxFrameCount(); f += kBlockFrames)
        benchmark::DoNotOptimize(data->GetSamples(block.data(), f, kBlockFrames));
}

void DecodeBeside(benchmark::State& state, bool flac)
{
    const Inputs* inputs = MakeInputs(state);
    if (!inputs)
        return;
    const std::string& path = flac ? inputs->flac->path : inputs->ogg->path;
    const std::vector<std::string> tool = flac ? std::vector<std::string>{"flac", "-d", "-s", "-c", path}
                                               : std::vector<std::string>{"oggdec", "-Q", "-R", "-o", "/dev/null", path};
    PNBench::Paired(
        state,
        [&] {
            Decode(path);
            return true;
        },
        [&] { return Run(tool); });
}

void ExportBeside(benchmark::State& state, bool flac)
{
    const Inputs* inputs = MakeInputs(state);
    if (!inputs)
        return;
    const PN::TempFileCleanerPtr ours = MakeTempFileCleaner(inputs->wav->path + (flac ? ".ours.flac" : ".ours.ogg"), false);
    const PN::TempFileCleanerPtr theirs =
        MakeTempFileCleaner(inputs->wav->path + (flac ? ".tool.flac" : ".tool.ogg"), false);
    const std::vector<std::string> tool =
        flac ? std::vector<std::string>{"flac", "-5", "-s", "-f", "-o", theirs->path, inputs->wav->path}
             : std::vector<std::string>{"oggenc", "-Q", "-q", "4", "-o", theirs->path, inputs->wav->path};
    const FormatSettings settings = Settings(flac ? FormatSettings::FileType::flac : FormatSettings::FileType::ogg);
    SoundDataPtr data = ReadSoundFile(inputs->wav->path);
    PNBench::Paired(
        state, [&] { return ExportSound(data, ours->path, settings, MetaData(), true, {}, nullptr); },
        [&] { return Run(tool) && Run({"sync", theirs->path}); });
}

void BM_DecodeFLACBesideFlac(benchmark::State& state) { DecodeBeside(state, true); }
void BM_DecodeVorbisBesideOggdec(benchmark::State& state) { DecodeBeside(state, false); }
void BM_ExportFLACBesideFlac(benchmark::State& state) { ExportBeside(state, true); }
void BM_ExportVorbisBesideOggenc(benchmark::State& state) { ExportBeside(state, false); }

BENCHMARK(BM_DecodeFLACBesideFlac)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeVorbisBesideOggdec)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportFLACBesideFlac)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportVorbisBesideOggenc)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
