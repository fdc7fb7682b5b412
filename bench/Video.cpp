// Decoding a 1080p H.264 movie and scaling every frame to a 600-pixel box
// through the frame extractor, paired in every iteration with
// "ffmpeg -i m.mp4 -vf scale=600:-2 -pix_fmt rgb24 -f null -" on the same
// file: the counters are Peltrane's wall time over ffmpeg's (lower is
// better), least, median and largest of the pairs. The argument is the
// movie's length in seconds.

#include "SideBySide.h"
#include "FileFormats/Video/VideoFrameExtractor.h"
#include "Utils/FDHandle.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <string>
#include <vector>

#include <wx/image.h>

using namespace PN;

namespace {

using PNBench::Run;

void BM_ScaleMovieBesideFFmpeg(benchmark::State& state)
{
    SetLogSink([](LogLevel, const std::string&) {}); // the log lines are not the figures
    const std::string seconds = std::to_string(state.range(0));
    const TempFileCleanerPtr file = MakeTempFileCleaner(MakeTempFile() + ".mp4", false);
    if (!Run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=1920x1080:rate=25:duration=" + seconds, "-c:v", "libx264", "-preset", "veryfast",
              "-pix_fmt", "yuv420p", file->path})) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    PNBench::Paired(
        state,
        [&] {
            VideoFrameExtractor extractor(FDHandle(file->path.c_str(), O_RDONLY | O_CLOEXEC));
            AVFrameVal frame;
            long pixels = 0;
            while (extractor.NextFrame(frame))
                pixels += extractor.ScaleFrame(frame, 600, 600).GetWidth();
            benchmark::DoNotOptimize(pixels);
            return pixels > 0;
        },
        [&] {
            return Run({"ffmpeg", "-v", "error", "-nostdin", "-i", file->path, "-vf", "scale=600:-2", "-pix_fmt",
                        "rgb24", "-f", "null", "-"});
        });
}
BENCHMARK(BM_ScaleMovieBesideFFmpeg)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
