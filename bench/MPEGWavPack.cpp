// MPEG audio and WavPack through the format registry, each paired in every
// iteration with the outside tool doing the same work on the same file:
// decoding an MP3 to the end beside "mpg123 -t" (the same library's own
// player, decoding without output) and beside "ffmpeg -f null", decoding a
// WavPack file beside "wvunpack -o /dev/null", and a durable MP3 export
// beside "lame -V2 in.wav out.mp3 && sync out.mp3". The counters are
// Peltrane's wall time over the tool's (SideBySide.h);
// bench/compare/mpeg-wavpack.sh prints them.
//
// The argument is the length of the 44.1 kHz stereo input in seconds.

#include "FileFormats/RegisterFileFormats.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/ReadSoundFile.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"
#include "SideBySide.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace PN;
using PNBench::Paired;
using PNBench::Run;

namespace {

constexpr PN::SampleTime kBlockFrames = 1 << 16;

// A sweep under pink noise: music-like work for the encoders.
struct Inputs {
    PN::TempFileCleanerPtr name; // holds the base name the others extend
    PN::TempFileCleanerPtr wav, mp3, wv;
};

Inputs MakeInputs(PN::SampleTime seconds)
{
    SetLogSink([](PN::LogLevel, const std::string&) {}); // the log lines are not the figures
    RegisterFileFormats();
    const PN::TempFileCleanerPtr name = MakeTempFileCleaner(MakeTempFile(), false);
    Inputs inputs{name, MakeTempFileCleaner(name->path + ".wav", false),
                  MakeTempFileCleaner(name->path + ".mp3", false), MakeTempFileCleaner(name->path + ".wv", false)};
    if (!Run({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", inputs.wav->path, "synth",
              std::to_string(seconds), "sine", "100-8000", "pinknoise", "gain", "-8"}) ||
        !Run({"lame", "--quiet", "-V2", inputs.wav->path, inputs.mp3->path}) ||
        !Run({"wavpack", "-q", "-y", inputs.wav->path, "-o", inputs.wv->path}))
        fprintf(stderr, "could not make the inputs (sox, lame, wavpack)\n");
    return inputs;
}

// Opens the file through the registry and decodes every frame.
bool DecodeAll(const std::string& path)
{
    SoundDataPtr data = ReadSoundFile(path);
    std::vector<float> block(size_t(kBlockFrames) * size_t(data->ChannelCount()));
    for (PN::SampleTime f = 0; f < data->MaxFrameCount(); f += kBlockFrames)
        benchmark::DoNotOptimize(data->GetSamples(block.data(), f, kBlockFrames));
    return true;
}

void BM_DecodeMP3BesideMpg123(benchmark::State& state)
{
    const Inputs inputs = MakeInputs(state.range(0));
    Paired(
        state, [&] { return DecodeAll(inputs.mp3->path); },
        [&] { return Run({"mpg123", "-q", "-t", inputs.mp3->path}); });
}
BENCHMARK(BM_DecodeMP3BesideMpg123)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecodeMP3BesideFFmpeg(benchmark::State& state)
{
    const Inputs inputs = MakeInputs(state.range(0));
    Paired(
        state, [&] { return DecodeAll(inputs.mp3->path); },
        [&] { return Run({"ffmpeg", "-nostdin", "-v", "error", "-i", inputs.mp3->path, "-f", "null", "-"}); });
}
BENCHMARK(BM_DecodeMP3BesideFFmpeg)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecodeWavPackBesideWvunpack(benchmark::State& state)
{
    const Inputs inputs = MakeInputs(state.range(0));
    Paired(
        state, [&] { return DecodeAll(inputs.wv->path); },
        [&] { return Run({"wvunpack", "-q", "-y", inputs.wv->path, "-o", "/dev/null"}); });
}
BENCHMARK(BM_DecodeWavPackBesideWvunpack)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Both sides read the same WAV and leave a durable file; lame's defaults
// for -V2 are VBR quality 2 with the algorithm quality 3.
void BM_ExportMP3BesideLame(benchmark::State& state)
{
    const Inputs inputs = MakeInputs(state.range(0));
    const std::string ours = inputs.wav->path + ".ours.mp3", theirs = inputs.wav->path + ".lame.mp3";
    const PN::TempFileCleanerPtr cleanOurs = MakeTempFileCleaner(ours, false);
    const PN::TempFileCleanerPtr cleanTheirs = MakeTempFileCleaner(theirs, false);
    FormatSettings settings;
    settings.fileType = FormatSettings::FileType::mp3;
    settings.vbr = true;
    settings.vbrQuality = 2;
    settings.quality = 3;
    Paired(
        state,
        [&] {
            std::string error;
            return ExportSound(ReadSoundFile(inputs.wav->path), ours, settings, MetaData(), true, {}, &error);
        },
        [&] {
            return Run({"lame", "--quiet", "-V2", inputs.wav->path, theirs}) && Run({"sync", theirs});
        });
}
BENCHMARK(BM_ExportMP3BesideLame)->Arg(120)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
