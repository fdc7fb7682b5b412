// Movie export with a document's sound, paired in every iteration with the
// reference doing the same work on the same 1080p H.264/AAC movie:
// - copying the video and encoding the sound as AAC beside
//   "ffmpeg -i m.mp4 -i s.wav -map 0:v -map 1:a -c:v copy -c:a aac out.mp4"
//   (target: at most 1.2);
// - an edit with two cuts (copied from key frames, re-encoded around the
//   cuts) beside our own export re-encoding the whole picture (target: at
//   most 0.25).
// Counters: Peltrane's wall time over the reference's, least, median and
// largest of the pairs (lower is better). The argument is the movie's length
// in seconds; PN_BENCH_MOVIE_SECONDS replaces it for a quick run.

#include "SideBySide.h"
#include "FileFormats/Video/MovieExport.h"
#include "Utils/FDHandle.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace PN;

namespace {

using PNBench::Run;

// A stereo 440 Hz sine made as it is read, like a document's rendered sound.
class SineData : public SoundData {
public:
    SineData(double seconds) : SoundData(48000, 2, static_cast<PN::SampleTime>(seconds * 48000)) {}

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime f = 0; f < count; ++f) {
            const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(first + f) / 48000.0));
            interleaved[2 * f] = interleaved[2 * f + 1] = v;
        }
        return static_cast<int>(count);
    }
};

struct Fixture {
    std::string folder;
    std::string movie, wav, out, reference;
    int seconds = 0;

    explicit Fixture(benchmark::State& state)
    {
        const char* override = std::getenv("PN_BENCH_MOVIE_SECONDS");
        seconds = override ? std::atoi(override) : static_cast<int>(state.range(0));
        folder = MakeTempFile();
        unlink(folder.c_str());
        mkdir(folder.c_str(), 0700);
        movie = folder + "/m.mp4";
        wav = folder + "/s.wav";
        out = folder + "/out.mp4";
        reference = folder + "/ref.mp4";
    }
    ~Fixture()
    {
        for (const std::string& path : {movie, wav, out, reference})
            unlink(path.c_str());
        rmdir(folder.c_str());
    }
    bool Make() const
    {
        const std::string duration = std::to_string(seconds);
        return Run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=25:duration=" + duration, "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=" + duration, "-c:v", "libx264", "-preset",
                    "veryfast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", movie}) &&
               Run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=" + duration, "-ac", "2", wav});
    }
};

FormatSettings MP4()
{
    FormatSettings settings;
    settings.fileType = FormatSettings::FileType::mp4_video;
    settings.codec = FormatSettings::Codec::aac;
    settings.bitrate = 128;
    return settings;
}

void BM_CopyExportBesideFFmpeg(benchmark::State& state)
{
    SetLogSink([](LogLevel, const std::string&) {});
    Fixture fixture(state);
    if (!fixture.Make()) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    const SoundDataPtr sound = std::make_shared<SineData>(fixture.seconds);
    PNBench::Paired(
        state,
        [&] {
            ExportVideo(FDHandle(fixture.movie.c_str(), O_RDONLY | O_CLOEXEC), fixture.out, sound, false, MP4(), {},
                        {}, {}, nullptr, {});
            return true;
        },
        [&] {
            return Run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", fixture.movie, "-i", fixture.wav, "-map",
                        "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", fixture.reference});
        });
}
BENCHMARK(BM_CopyExportBesideFFmpeg)->Arg(120)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TwoCutsBesideWholeReEncode(benchmark::State& state)
{
    SetLogSink([](LogLevel, const std::string&) {});
    Fixture fixture(state);
    if (!fixture.Make()) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    // Two seconds cut out a third of the way in and two more at two thirds.
    const double third = fixture.seconds / 3.0;
    const VideoTimeMap cuts = [third](double t) { return t < third ? t : t < 2 * third - 2 ? t + 2 : t + 4; };
    const SoundDataPtr sound = std::make_shared<SineData>(fixture.seconds - 4);
    PNBench::Paired(
        state,
        [&] {
            ExportVideo(FDHandle(fixture.movie.c_str(), O_RDONLY | O_CLOEXEC), fixture.out, sound, true, MP4(), {},
                        {}, cuts, nullptr, {});
            return true;
        },
        [&] {
            // The same size asked for explicitly: every frame is decoded and encoded again.
            VideoExporter exporter(FDHandle(fixture.movie.c_str(), O_RDONLY | O_CLOEXEC), fixture.reference, sound,
                                   false, MP4(), {}, {}, 1920, 1080, {}, false, false);
            exporter.ExportLoop({}, {}, nullptr, 0, {});
            return true;
        });
}
BENCHMARK(BM_TwoCutsBesideWholeReEncode)->Arg(120)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
