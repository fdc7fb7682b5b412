// Decoding AAC (m4a) and Opus files through the format registry's FFmpeg
// format, paired in every iteration with "ffmpeg -i F -f null -" on the same
// file: the counters are Peltrane's wall time over ffmpeg's (lower is better),
// least, median and largest of the pairs. Opening counts: MP4 and Ogg
// packets tell the exact length without decoding. The argument is the length
// in seconds.

#include "SideBySide.h"
#include "FileFormats/RegisterFileFormats.h"
#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace PN;

namespace {

using PNBench::Run;

void DecodeBesideFFmpeg(benchmark::State& state, const char* extension, const char* codec)
{
    RegisterFileFormats();
    SetLogSink([](LogLevel, const std::string&) {}); // the log lines are not the figures
    const std::string seconds = std::to_string(state.range(0));
    const PN::TempFileCleanerPtr file = MakeTempFileCleaner(MakeTempFile() + extension, false);
    if (!Run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=" + seconds, "-ac", "2", "-c:a", codec, "-b:a", "128k",
              file->path})) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    std::vector<float> buffer(2 * 8192);
    PNBench::Paired(
        state,
        [&] {
            ImportedFormat format;
            SoundDataPtr data = OpenWithFileFormats(file->path, format);
            if (!data)
                return false;
            for (PN::SampleTime at = 0;;) {
                const int got = data->GetSamples(buffer.data(), at, 8192);
                if (got <= 0)
                    break;
                at += got;
            }
            return true;
        },
        [&] { return Run({"ffmpeg", "-v", "error", "-nostdin", "-i", file->path, "-f", "null", "-"}); });
}

void BM_DecodeAACBesideFFmpeg(benchmark::State& state)
{
    DecodeBesideFFmpeg(state, ".m4a", "aac");
}
void BM_DecodeOpusBesideFFmpeg(benchmark::State& state)
{
    DecodeBesideFFmpeg(state, ".opus", "libopus");
}
BENCHMARK(BM_DecodeAACBesideFFmpeg)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeOpusBesideFFmpeg)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
