// Files made to be slow to open: a WAV file with tens of thousands of unnamed
// cue points and an MP3 whose ID3v2 tag holds tens of thousands of frames,
// each opened as the program opens a document (the samples through the
// format registry, then the tags). Beside them the parts: numbering unnamed
// markers one at a time, in the order of their positions and against it;
// libmpg123 opening the MP3 with its own tag parse (the library's default)
// and stepping over the tag (as the decoder does); and the FFmpeg decoder,
// the fallback for files mpg123 refuses.
//
// The argument is the count of cue points or tag frames.

#include "FileFormats/FFMpegFormat.h"
#include "FileFormats/RegisterFileFormats.h"
#include "MetaData/Markers.h"
#include "MetaData/MetaData.h"
#include "SideBySide.h"
#include "SoundFile/ReadSoundFile.h"
#include "Support/HostileFiles.h"
#include "Support/RunTool.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"

#include <benchmark/benchmark.h>

#include <mpg123.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

using namespace PN;

namespace {

// The file of the kind for `count`, made once per run.
const std::string& Fixture(const std::string& kind, int count)
{
    // Holds the base name the files extend.
    static const TempFileCleanerPtr base = [] {
        SetLogSink([](PN::LogLevel, const std::string&) {}); // the log lines are not the figures
        RegisterFileFormats();
        return MakeTempFileCleaner(MakeTempFile(), false);
    }();
    static std::map<std::pair<std::string, int>, TempFileCleanerPtr> made;
    TempFileCleanerPtr& file = made[{kind, count}];
    if (!file) {
        file = MakeTempFileCleaner(base->path + "-" + std::to_string(count) + "." + kind, false);
        if (kind == "wav") {
            PNTest::WriteFile(file->path, PNTest::CuePointsWAV(count));
        } else {
            const std::string wav = base->path + "-source.wav", mp3 = base->path + "-plain.mp3";
            if (!PNBench::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440"}) ||
                !PNBench::Run({"lame", "--quiet", "-b", "128", wav, mp3}))
                fprintf(stderr, "could not make the MP3 (sox, lame)\n");
            PNTest::WriteFile(file->path, PNTest::ManyFramesID3Tag(count) + PNTest::ReadFile(mp3));
            unlink(wav.c_str());
            unlink(mp3.c_str());
        }
    }
    return file->path;
}

// The open of a document: its samples and its tags (markers included).
void OpenAsADocument(benchmark::State& state, const std::string& path)
{
    size_t markers = 0;
    for (auto _ : state) {
        SoundDataPtr data = ReadSoundFile(path);
        MetaData metadata;
        ExtractMetaData(path, data->FrameRate(), metadata);
        markers = size_t(metadata.Markers().Size());
        benchmark::DoNotOptimize(data);
    }
    state.counters["markers"] = double(markers);
}

void BM_OpenWAVWithUnnamedCuePoints(benchmark::State& state)
{
    OpenAsADocument(state, Fixture("wav", int(state.range(0))));
}
BENCHMARK(BM_OpenWAVWithUnnamedCuePoints)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_OpenMP3WithManyID3Frames(benchmark::State& state)
{
    OpenAsADocument(state, Fixture("mp3", int(state.range(0))));
}
BENCHMARK(BM_OpenMP3WithManyID3Frames)->Arg(25000)->Unit(benchmark::kMillisecond);

// Second argument 0: positions in the order of insertion (a cue chunk as
// files have it); 1: against it, each new marker going first.
void BM_NumberUnnamedMarkersOneByOne(benchmark::State& state)
{
    const auto count = int(state.range(0));
    const bool backwards = state.range(1) != 0;
    for (auto _ : state) {
        Markers markers;
        for (int i = 0; i < count; ++i)
            markers.AddNumbered(Marker(SampleTime(backwards ? count - i : i), std::string()));
        benchmark::DoNotOptimize(markers.Size());
    }
}
BENCHMARK(BM_NumberUnnamedMarkersOneByOne)
    ->Args({5000, 0})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

// libmpg123 alone as far as the stream's format; second argument 1 with
// MPG123_SKIP_ID3V2, 0 with the library's own tag parse.
void BM_Mpg123OpenTaggedMP3(benchmark::State& state)
{
    const std::string& path = Fixture("mp3", int(state.range(0)));
    mpg123_init();
    for (auto _ : state) {
        mpg123_handle* handle = mpg123_new(nullptr, nullptr);
        if (state.range(1))
            mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_SKIP_ID3V2, 0);
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_open(handle, path.c_str()) != MPG123_OK ||
            mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK)
            state.SkipWithError("mpg123 could not open the file");
        mpg123_close(handle);
        mpg123_delete(handle);
    }
}
BENCHMARK(BM_Mpg123OpenTaggedMP3)->Args({25000, 0})->Args({25000, 1})->Unit(benchmark::kMillisecond);

void BM_FFmpegDecoderOpenTaggedMP3(benchmark::State& state)
{
    const std::string& path = Fixture("mp3", int(state.range(0)));
    for (auto _ : state) {
        FFMpegDecoder decoder(path);
        benchmark::DoNotOptimize(decoder.FrameCount());
    }
}
BENCHMARK(BM_FFmpegDecoderOpenTaggedMP3)->Arg(25000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
