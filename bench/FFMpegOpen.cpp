// Opening a 10-minute AIFF and M4A through the format registry until the
// first block of sound is in hand, paired in every iteration with
// "ffmpeg -i F -f null -" on the same file: the counters are Peltrane's wall
// time over ffmpeg's (lower is better), least, median and largest of the
// pairs. Also: how long opening a crafted MP3 whose ID3 tag holds 20,000
// frames takes, beside ffprobe of the same file.

#include "SideBySide.h"
#include "FileFormats/FFMpegFormat.h"
#include "FileFormats/RegisterFileFormats.h"
#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

using namespace PN;

namespace {

using PNBench::Run;

void OpenBesideFFmpeg(benchmark::State& state, const char* extension, std::vector<std::string> codec)
{
    RegisterFileFormats();
    SetLogSink([](LogLevel, const std::string&) {}); // the log lines are not the figures
    const PN::TempFileCleanerPtr file = MakeTempFileCleaner(MakeTempFile() + extension, false);
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=600", "-ac", "2"};
    make.insert(make.end(), codec.begin(), codec.end());
    make.push_back(file->path);
    if (!Run(make)) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    std::vector<float> buffer(2 * 4096);
    PNBench::Paired(
        state,
        [&] {
            ImportedFormat format;
            SoundDataPtr data = OpenWithFileFormats(file->path, format);
            return data && data->GetSamples(buffer.data(), 0, 4096) == 4096;
        },
        [&] { return Run({"ffmpeg", "-v", "error", "-nostdin", "-i", file->path, "-f", "null", "-"}); });
}

void BM_OpenAIFFBesideFFmpeg(benchmark::State& state)
{
    OpenBesideFFmpeg(state, ".aiff", {});
}
void BM_OpenM4ABesideFFmpeg(benchmark::State& state)
{
    OpenBesideFFmpeg(state, ".m4a", {"-c:a", "aac", "-b:a", "128k"});
}

// An ID3v2.3 tag of 20,000 distinct user text frames in front of a short MP3.
void BM_OpenManyFrameID3BesideFFprobe(benchmark::State& state)
{
    RegisterFileFormats();
    SetLogSink([](LogLevel, const std::string&) {});
    const PN::TempFileCleanerPtr sound = MakeTempFileCleaner(MakeTempFile() + ".mp3", false);
    const PN::TempFileCleanerPtr file = MakeTempFileCleaner(MakeTempFile() + ".mp3", false);
    if (!Run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a",
              "libmp3lame", "-write_xing", "0", "-id3v2_version", "0", sound->path})) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    std::string frames;
    for (int i = 0; i < 20000; ++i) {
        const std::string body = std::string(1, '\0') + "k" + std::to_string(i) + std::string(1, '\0') + "v";
        const uint32_t size = static_cast<uint32_t>(body.size());
        frames += "TXXX";
        for (int shift = 24; shift >= 0; shift -= 8)
            frames.push_back(static_cast<char>((size >> shift) & 0xFF));
        frames += std::string(2, '\0') + body;
    }
    std::string tag = "ID3";
    tag += std::string("\x03\x00\x00", 3);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<char>((frames.size() >> shift) & 0x7F));
    std::ifstream in(sound->path, std::ios::binary);
    std::ofstream(file->path, std::ios::binary) << tag << frames << in.rdbuf();
    PNBench::Paired(
        state,
        [&] {
            try {
                FFMpegDecoder decoder(file->path);
                return true;
            } catch (const std::exception&) {
                return true; // refused is an answer too
            }
        },
        [&] { return Run({"ffprobe", "-v", "error", file->path}); });
}

BENCHMARK(BM_OpenAIFFBesideFFmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_OpenM4ABesideFFmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_OpenManyFrameID3BesideFFprobe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
