// Lengths the outside tools agree on: FLAC and WavPack streams written to a
// pipe (no length in their headers) against flac and wvunpack, movie sound
// and MP4 sound on both reading roads against ffprobe and ffmpeg, and an
// FFmpeg open of a file with a huge ID3 tag beside an FFmpeg export.

#include "FileFormats/FFMpegFormat.h"
#include "FileFormats/RegisterFileFormats.h"
#include "FileFormats/support/FormatOracles.h"
#include "MetaData/ImportedFormat.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Interleaved 16-bit samples of a raw little-endian file.
std::vector<int16_t> RawSamples(const std::string& path)
{
    const std::string bytes = PNTest::ReadFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

struct PipedFixture {
    const char* name;
    const char* extension;
    std::vector<std::string> writer; // ffmpeg's output options; the stream goes to standard output
    std::vector<std::string> oracle; // decodes OUT to raw 16-bit samples at RAW
};

const PipedFixture kPipedFixtures[] = {
    {"FLAC from a pipe", "flac", {"-f", "flac"},
     {"flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o", "RAW", "OUT"}},
    {"WavPack from a pipe", "wv", {"-f", "wv"}, {"wvunpack", "-q", "-y", "--raw", "OUT", "-o", "RAW"}},
};

// A stream whose header does not say its length opens with every frame the
// format's own tool decodes, on both roads, and seeks within it.
TEST(UnknownLength, StreamsFromAPipeHaveTheirToolsLength)
{
    PN::RegisterFileFormats();
    for (const PipedFixture& f : kPipedFixtures) {
        SCOPED_TRACE(f.name);
        PNTest::ScratchFolder folder;
        const std::string wav = folder / "source.wav", coded = folder / (std::string("piped.") + f.extension),
                          raw = folder / "oracle.raw";
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2.37",
                                       "sine", "300-3000", "sine", "555"}),
                  "");
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-i", wav};
        argv.insert(argv.end(), f.writer.begin(), f.writer.end());
        argv.push_back("-");
        PNTest::ToolOptions toFile;
        toFile.outputFile = coded;
        ASSERT_EQ(PNTest::RunToolWith(argv, toFile).exitCode, 0);
        if (std::string(f.extension) == "flac") {
            ASSERT_EQ(PNTest::RunTool({"metaflac", "--show-total-samples", coded}).out, "0\n") << "not a piped file";
        }
        std::vector<std::string> oracle = f.oracle;
        for (std::string& arg : oracle)
            arg = arg == "RAW" ? raw : arg == "OUT" ? coded : arg;
        // wvunpack decodes such a stream whole but exits with 1 for the
        // samples its header did not announce; the samples are the oracle.
        PNTest::RunToolQuietly(oracle);
        const std::vector<int16_t> theirs = RawSamples(raw);
        ASSERT_EQ(theirs.size(), 2u * 104517u) << "the tool decodes another length";

        PN::SoundDataPtr data = PN::ReadSoundFile(coded);
        ASSERT_EQ(data->MaxFrameCount(), PN::SampleTime(theirs.size() / 2));
        const std::vector<float> ours = PNTest::ReadAllFrames(*data);
        ASSERT_EQ(ours.size(), theirs.size());
        size_t differing = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            differing += std::lround(ours[i] * 32768.0f) != theirs[i];
        EXPECT_EQ(differing, 0u);
        // Back to the middle, then to the start: the same samples.
        for (PN::SampleTime at : {PN::SampleTime(50001), PN::SampleTime(3)}) {
            std::vector<float> block(2 * 1000);
            ASSERT_EQ(data->GetSamples(block.data(), at, 1000), 1000) << at;
            for (size_t i = 0; i < block.size(); ++i)
                ASSERT_EQ(std::lround(block[i] * 32768.0f), theirs[size_t(at) * 2 + i]) << at;
        }

        PN::SampleTime sourceFrames = 0;
        PN::SoundSourcePtr source = PN::ReadSoundFileAsSource(coded, sourceFrames);
        EXPECT_EQ(sourceFrames, PN::SampleTime(theirs.size() / 2));
    }
}

// What ffprobe says of the first audio stream: its length in frames at its
// rate (duration in its time base), or -1.
long long FFprobeAudioFrames(const std::string& path, int rate)
{
    const std::string out = PNTest::RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                             "stream=duration_ts,time_base", "-of", "default=nw=1", path})
                                .out;
    long long ticks = -1, num = 0, den = 0;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (line.rfind("duration_ts=", 0) == 0)
            ticks = std::atoll(line.c_str() + 12);
        else if (line.rfind("time_base=", 0) == 0)
            std::sscanf(line.c_str() + 10, "%lld/%lld", &num, &den);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    if (ticks < 0 || den == 0)
        return -1;
    return ticks * num * rate / den;
}

struct MovieFixture {
    const char* name;
    const char* extension;
    std::vector<std::string> codecs;
    bool movie;
};

const MovieFixture kMovieFixtures[] = {
    {"MP4 with AAC", "mp4", {"-c:v", "mpeg4", "-c:a", "aac"}, true},
    {"AVI with MP3", "avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}, true},
    {"MOV with PCM", "mov", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, true},
    {"M4A with AAC", "m4a", {"-vn", "-c:a", "aac"}, false},
};

// Movie sound is as long as the audio stream says, and every frame of that
// length is read (no short reads at the end); the sequential road gives the
// same length as the random-access one; the samples are ffmpeg's.
TEST(MovieSoundLength, TheAudioStreamsOwnLengthOnBothRoads)
{
    PN::RegisterFileFormats();
    for (const MovieFixture& f : kMovieFixtures) {
        SCOPED_TRACE(f.name);
        PNTest::ScratchFolder folder;
        const std::string path = folder / (std::string("movie.") + f.extension);
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100:duration=2.44", "-f", "lavfi", "-i",
                                         "testsrc=size=64x48:rate=25:duration=2.44", "-ac", "2"};
        argv.insert(argv.end(), f.codecs.begin(), f.codecs.end());
        argv.push_back(path);
        ASSERT_EQ(PNTest::MakeFixture(argv), "");
        const long long announced = FFprobeAudioFrames(path, 44100);
        ASSERT_GT(announced, 0);

        PN::ImportedFormat format;
        PN::SoundDataPtr data = PN::ReadSoundFile(path, format);
        EXPECT_EQ(format.isMovie, f.movie);
        EXPECT_EQ(data->MaxFrameCount(), announced);
        const std::vector<float> ours = PNTest::ReadAllFrames(*data);
        EXPECT_EQ(PN::SampleTime(ours.size() / 2), data->MaxFrameCount()) << "short reads";
        const std::vector<float> theirs = PNTest::DecodeWithFFmpeg(path);
        const size_t common = std::min(ours.size(), theirs.size());
        ASSERT_GT(common, 0u);
        float worst = 0;
        for (size_t i = 0; i < common; ++i)
            worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
        EXPECT_LE(worst, 1e-4f);

        PN::SampleTime sourceFrames = 0;
        PN::SoundSourcePtr source = PN::ReadSoundFileAsSource(path, sourceFrames);
        EXPECT_EQ(sourceFrames, data->MaxFrameCount());
        std::vector<float> block(2 * 4096);
        PN::SampleTime read = 0;
        for (int n; (n = source->GetSamples(block.data(), 4096)) > 0;)
            read += n;
        EXPECT_EQ(read, data->MaxFrameCount()) << "the sequential road's length";
    }
}

// An MP3 whose ID3v2 tag holds 20,000 frames (FFmpeg's tag parsing takes
// time that grows with their square).
std::string ManyFrameMP3(PNTest::ScratchFolder& folder)
{
    const std::string sound = folder / "sound.mp3";
    EXPECT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=duration=1", "-c:a",
                                   "libmp3lame", "-write_xing", "0", "-id3v2_version", "0", sound}), "");
    std::string frames;
    for (int i = 0; i < 20000; ++i) {
        const std::string body = std::string(1, '\0') + "k" + std::to_string(i) + std::string(1, '\0') + "v";
        frames += "TXXX";
        for (int shift = 24; shift >= 0; shift -= 8)
            frames.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
        frames += std::string(2, '\0') + body;
    }
    std::string tag = "ID3" + std::string("\x03\x00\x00", 3);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<char>((frames.size() >> shift) & 0x7F));
    return tag + frames + PNTest::ReadFile(sound);
}

// The crafted file is opened (or refused) by FFmpeg while an FFmpeg export
// in another thread runs to its end: the open no longer holds the
// process-wide FFmpeg lock. The file comes through a pipe that is fed only
// after the export has finished, so the open is under way all through it.
TEST(FFMpegOpenLock, AnExportIsNotHeldUpByAnOpen)
{
    PN::RegisterFileFormats();
    signal(SIGPIPE, SIG_IGN); // a refusing reader may close the pipe early
    PNTest::ScratchFolder folder;
    const std::string crafted = ManyFrameMP3(folder);
    const std::string fifo = folder / "crafted.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::atomic<bool> openEnded{false};
    std::string opened;
    std::thread opener([&] {
        try {
            PN::FFMpegDecoder decoder(fifo);
            opened = "opened";
        } catch (const std::exception& e) {
            opened = std::string("refused: ") + e.what();
        }
        openEnded = true;
    });
    // The writing end opens once the decoder has opened the reading end.
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    std::vector<float> samples(2 * 48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(float(i / 2) * 0.06f);
    std::vector<float> left(48000), right(48000);
    for (size_t f = 0; f < left.size(); ++f)
        left[f] = right[f] = samples[2 * f];
    auto sound = std::make_shared<PN::SampleTest::MemoryData>(48000.0, std::vector<std::vector<float>>{left, right});
    PN::FormatSettings settings;
    settings.fileType = PN::FormatSettings::FileType::m4a;
    settings.codec = PN::FormatSettings::Codec::aac;
    const std::string exported = folder / "exported.m4a";
    const int fd = open(exported.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::future<bool> exporting = std::async(std::launch::async, [&] {
        return PN::FFMpegExport(sound, PN::ExportTarget{fd, exported}, settings, {});
    });
    // A deadlock guard, not a measure: the export needs well under a second.
    ASSERT_EQ(exporting.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the export was held up";
    EXPECT_TRUE(exporting.get());
    close(fd);
    EXPECT_FALSE(openEnded) << "the open ended before its file was written";

    for (size_t done = 0; done < crafted.size();) {
        const ssize_t n = write(writer, crafted.data() + done, crafted.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(writer);
    opener.join();
    EXPECT_FALSE(opened.empty());
    EXPECT_GE(PNTest::DecodeWithFFmpeg(exported).size(), 2u * 48000u);
}

} // namespace
