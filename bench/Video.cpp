// Decoding a 1080p H.264 movie and scaling every frame to a 600-pixel box
// through the frame extractor, paired in every iteration with
// "ffmpeg -i m.mp4 -vf scale=600:-2 -pix_fmt rgb24 -f null -" on the same
// file: the counters are Peltrane's wall time over ffmpeg's (lower is
// better), least, median and largest of the pairs. The argument is the
// movie's length in seconds.

#include "BenchProcess.h"
#include "FileFormats/Video/VideoFrameExtractor.h"
#include "Utils/FDHandle.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <vector>

#include <wx/image.h>

using namespace PN;

namespace {

using PNBench::Run;
using PNBench::WallSeconds;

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
    std::vector<double> ratios;
    for (auto _ : state) {
        const double start = WallSeconds();
        {
            VideoFrameExtractor extractor(FDHandle(file->path.c_str(), O_RDONLY | O_CLOEXEC));
            AVFrameVal frame;
            long pixels = 0;
            while (extractor.NextFrame(frame))
                pixels += extractor.ScaleFrame(frame, 600, 600).GetWidth();
            benchmark::DoNotOptimize(pixels);
        }
        const double middle = WallSeconds();
        if (!Run({"ffmpeg", "-v", "error", "-nostdin", "-i", file->path, "-vf", "scale=600:-2", "-pix_fmt", "rgb24",
                  "-f", "null", "-"}))
            state.SkipWithError("ffmpeg failed");
        const double end = WallSeconds();
        ratios.push_back((middle - start) / (end - middle));
        state.SetIterationTime(middle - start);
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_ScaleMovieBesideFFmpeg)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
