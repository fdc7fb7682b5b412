// Files made by sox decode to what ffmpeg decodes from the same files.

#include "FileFormats/RegisterFileFormats.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/ReadSoundFile.h"
#include "FileFormats/support/FormatOracles.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using PN::FormatSettings;
using Codec = FormatSettings::Codec;

namespace {

// One row drives both sides of a test. Make() passes channels, rate and soxOutput to sox, and
// SamplesMatchFFmpeg then expects the reader to report that same channel count and rate, together
// with bitDepth, codec and floatingPoint.
struct SndFileFixture {
    const char* name;
    const char* extension;
    std::vector<std::string> soxOutput; // sox's options for the file it writes
    int channels;
    int rate;
    // The depth the reader must report, which can differ from the width given to sox: the double
    // WAV row asks sox for 64 bits and expects 32 here.
    int bitDepth;
    Codec codec;
    bool floatingPoint;
    float tolerance;                     // 0: bit-exact; ADPCM decoders may round differently
    std::vector<std::string> ffmpegInput; // how ffmpeg is told what a headerless file holds
};

// ADPCM decoders round their step arithmetic differently and the error runs
// on within a block: libsndfile, ffmpeg and sox differ by up to about 60
// steps of 16 bits on these chirps (PCM decodes bit-exactly).
constexpr float kADPCMTolerance = 64.0f / 32768;

// An empty ffmpegInput leaves ffmpeg to work out the format from the file. Names must stay
// distinct once their punctuation has become underscores, because they also name the tests.
const SndFileFixture kSndFileFixtures[] = {
    {"unsigned 8-bit WAV", "wav", {"-b", "8", "-e", "unsigned-integer"}, 2, 44100, 8, Codec::none, false, 0, {}},
    {"16-bit WAV", "wav", {"-b", "16", "-e", "signed-integer"}, 2, 44100, 16, Codec::none, false, 0, {}},
    {"24-bit WAV", "wav", {"-b", "24", "-e", "signed-integer"}, 2, 48000, 24, Codec::none, false, 0, {}},
    {"32-bit WAV", "wav", {"-b", "32", "-e", "signed-integer"}, 1, 48000, 32, Codec::none, false, 0, {}},
    {"float WAV", "wav", {"-b", "32", "-e", "floating-point"}, 2, 96000, 32, Codec::none, true, 0, {}},
    {"double WAV", "wav", {"-b", "64", "-e", "floating-point"}, 1, 44100, 32, Codec::none, true, 0, {}},
    {"u-law WAV", "wav", {"-e", "u-law"}, 1, 8000, 8, Codec::u_law, false, 0, {}},
    {"A-law WAV", "wav", {"-e", "a-law"}, 2, 8000, 8, Codec::a_law, false, 0, {}},
    {"IMA ADPCM WAV", "wav", {"-e", "ima-adpcm"}, 1, 22050, 8, Codec::ima4, false, kADPCMTolerance, {}},
    {"MS ADPCM WAV", "wav", {"-e", "ms-adpcm"}, 2, 22050, 8, Codec::ms_adpcm, false, kADPCMTolerance, {}},
    {"16-bit W64", "w64", {"-b", "16", "-e", "signed-integer"}, 2, 44100, 16, Codec::none, false, 0, {}},
    {"24-bit W64", "w64", {"-b", "24", "-e", "signed-integer"}, 2, 44100, 24, Codec::none, false, 0, {}},
    // (ffmpeg takes the samples of sox's big-endian WAV for little-endian ones unless told.)
    {"16-bit big-endian WAV", "wav", {"-b", "16", "-B"}, 2, 22050, 16, Codec::none, false, 0, {"-c:a", "pcm_s16be"}},
    {"16-bit AIFF", "aiff", {"-b", "16"}, 2, 22050, 16, Codec::none, false, 0, {}},
    {"16-bit AIFF, mono", "aiff", {"-b", "16"}, 1, 44100, 16, Codec::none, false, 0, {}},
    {"24-bit AIFF", "aiff", {"-b", "24"}, 2, 48000, 24, Codec::none, false, 0, {}},
    {"24-bit AIFF, three channels", "aiff", {"-b", "24"}, 3, 22050, 24, Codec::none, false, 0, {}},
    {"24-bit AIFF, mono", "aif", {"-b", "24"}, 1, 44100, 24, Codec::none, false, 0, {}},
    {"16-bit AIFC", "aifc", {"-b", "16"}, 2, 44100, 16, Codec::none, false, 0, {}},
    {"24-bit AIFC", "aifc", {"-b", "24"}, 1, 22050, 24, Codec::none, false, 0, {}},
    {"OKI ADPCM VOX", "vox", {}, 1, 8000, 8, Codec::none, false, 0,
     {"-f", "u8", "-ar", "8000", "-ac", "1", "-c:a", "adpcm_ima_oki"}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SndFileFixture. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const SndFileFixture& f, std::ostream* out)
{
    *out << f.name;
}

// GoogleTest builds a new object for each test, so each has its own scratch folder and the "in."
// file name can be used again. SetUp registers the readers before each test, so registration is
// repeated when several run in one process.
class SndFileDecode : public testing::TestWithParam<SndFileFixture> {
protected:
    void SetUp() override { PN::RegisterFileFormats(); }

    // A chirp under a steady tone, loud enough to use every bit of the coding.
    std::string Make(const SndFileFixture& f)
    {
        // No type option is passed, so sox picks the container from this extension.
        const std::string path = folder_ / (std::string("in.") + f.extension);
        // -D turns dithering off; its noise would otherwise be part of the samples.
        std::vector<std::string> argv = {"sox", "-D", "-n", "-r", std::to_string(f.rate), "-c",
                                         std::to_string(f.channels)};
        // Order matters to sox: format options apply to the file named after them, and effects
        // follow the output file.
        argv.insert(argv.end(), f.soxOutput.begin(), f.soxOutput.end());
        argv.insert(argv.end(), {path, "synth", "0.7", "sine", "100-9000", "sine", "1234", "gain", "-1"});
        // The second channel is the first at half level, so swapped channels cannot match. Other
        // counts skip this, because remix with two arguments yields two channels and would cut the
        // three-channel file down.
        if (f.channels == 2)
            argv.insert(argv.end(), {"remix", "1", "1v0.5"}); // two different channels
        // ASSERT_EQ needs a function returning void, so a failure is only recorded here and the
        // caller still gets the path.
        EXPECT_EQ(PNTest::MakeFixture(argv), "") << "sox could not make the file";
        return path;
    }

    PNTest::ScratchFolder folder_;
};

TEST_P(SndFileDecode, SamplesMatchFFmpeg)
{
    const SndFileFixture& f = GetParam();
    const std::string path = Make(f);
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::ReadSoundFile(path, format);
    ASSERT_TRUE(data);

    EXPECT_EQ(data->ChannelCount(), f.channels);
    EXPECT_EQ(data->FrameRate(), f.rate);
    EXPECT_EQ(format.frameRate, f.rate);
    EXPECT_EQ(format.bitDepth, f.bitDepth);
    EXPECT_EQ(format.codec, static_cast<int>(f.codec));
    EXPECT_EQ(format.floatingPoint, f.floatingPoint);
    // The length comes from sox reading the finished file, so nothing here relies on 0.7 seconds
    // times the rate.
    EXPECT_EQ(data->MaxFrameCount(), PNTest::SoxInfoOf(path).samples);

    const std::vector<float> ours = PNTest::ReadAllFrames(*data);
    const std::vector<float> theirs = PNTest::DecodeWithFFmpeg(path, f.ffmpegInput);
    // Two empty decodings would have equal sizes and no differences, and so pass.
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ(ours.size(), theirs.size());
    size_t differing = 0, first = 0;
    double largest = 0, squares = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const double difference = std::fabs(double(ours[i]) - double(theirs[i]));
        // The count goes up only for a sample beyond the tolerance, and the old value is 0 only
        // once, so first keeps the earliest index. With differences at 5 and 9, first stays 5 and
        // differing ends at 2. A tolerance of 0 demands equal values.
        if (difference > f.tolerance && differing++ == 0)
            first = i;
        // These two take in samples within the tolerance as well, so the message describes the
        // whole file.
        largest = std::max(largest, difference);
        squares += difference * difference;
    }
    std::string evidence;
    if (differing > 0) {
        // Both decodings stay behind as raw 32-bit float files to compare.
        const auto bytes = [](const std::vector<float>& samples) {
            // The floats are copied as they lie in memory, in the machine's own byte order.
            return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
        };
        PNTest::WriteFile(folder_ / "decoded.f32", bytes(ours));
        PNTest::WriteFile(folder_ / "expected.f32", bytes(theirs));
        folder_.Keep();
        evidence = "; decoded " + folder_ / "decoded.f32" + ", expected (ffmpeg) " + folder_ / "expected.f32";
    }
    // One check on the count gives one message instead of one per sample. The index counts samples
    // across channels: in stereo, 7 is the second channel of frame 3.
    EXPECT_EQ(differing, 0u) << "first at sample " << first << ": " << ours[first] << " against " << theirs[first]
                             << "; largest difference " << largest << ", rms "
                             << std::sqrt(squares / double(ours.size())) << evidence;
}

// Reading a range that lies before the last one read seeks back; the frames
// are those of a reading from the start, also for codings without seeking.
TEST_P(SndFileDecode, RandomAccessMatchesSequentialReading)
{
    const SndFileFixture& f = GetParam();
    PN::SoundDataPtr data = PN::ReadSoundFile(Make(f));
    // This reading to the end is the reference, and it leaves the same object at the end, so the
    // first range below already has to go back.
    const std::vector<float> all = PNTest::ReadAllFrames(*data, 1000);
    const PN::SampleTime frames = data->MaxFrameCount();
    const size_t channels = static_cast<size_t>(f.channels);
    // With 5600 frames the ranges start at 4900, 1234, 0, 2800 and 4666: three steps back, a jump
    // forward, then a read that begins exactly where the fourth ended (2800 + 1866).
    struct Read {
        PN::SampleTime first, count;
    } reads[] = {{frames - 700, 500}, {1234, 999}, {0, 77}, {frames / 2, frames / 3}, {frames / 2 + frames / 3, 11}};
    for (const Read& r : reads) {
        // The fill value lies outside the range of sound samples, so a sample that was never
        // written cannot pass for silence.
        std::vector<float> got(static_cast<size_t>(r.count) * channels, -9.0f);
        ASSERT_EQ(data->GetSamples(got.data(), r.first, r.count), r.count);
        // Positions are in frames and the vector holds samples: frame 1234 of a stereo file starts
        // at sample 2468.
        const auto expected = all.begin() + static_cast<long>(static_cast<size_t>(r.first) * channels);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected)) << "frames " << r.first << " + " << r.count;
    }
}

INSTANTIATE_TEST_SUITE_P(SoxFixtures, SndFileDecode, testing::ValuesIn(kSndFileFixtures), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts only letters, digits and underscores here, so "16-bit AIFF, mono" becomes
    // "16_bit_AIFF__mono".
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// AIFF as ffmpeg writes it: little-endian samples ('sowt'), a tag chunk after
// the sound, an odd number of frames. Every frame decodes as sox decodes it,
// and none of the chunk's bytes is taken for sound.
TEST(AIFFDecode, FilesOtherProgramsWriteHoldSoxsSamples)
{
    PN::RegisterFileFormats();
    struct Case {
        const char* name;
        const char* extension;
        std::vector<std::string> ffmpegOutput;
        int channels;
    } cases[] = {
        {"16-bit little-endian AIFC", "aifc", {"-c:a", "pcm_s16le"}, 2},
        {"24-bit AIFF with a tag chunk after the sound", "aiff",
         {"-c:a", "pcm_s24be", "-write_id3v2", "1", "-metadata", "title=After the sound"}, 3},
        {"16-bit AIFF with a tag chunk after the sound", "aif",
         {"-c:a", "pcm_s16be", "-write_id3v2", "1", "-metadata", "artist=Someone"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PNTest::ScratchFolder folder;
        const std::string source = folder / "source.wav";
        const std::string path = folder / (std::string("in.") + c.extension);
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-c", std::to_string(c.channels), "-b", "24",
                                       source, "synth", "0.31", "sine", "100-9000", "gain", "-1"}),
                  "");
        // -nostdin keeps ffmpeg from reading the input of the test process.
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", source};
        argv.insert(argv.end(), c.ffmpegOutput.begin(), c.ffmpegOutput.end());
        argv.push_back(path);
        ASSERT_EQ(PNTest::RunTool(argv).exitCode, 0);
        const long long frames = PNTest::SoxInfoOf(source).samples;
        // That is 13671 frames. In 24 bits and three channels they take 123039 bytes, an odd size,
        // so a pad byte stands between the sound and the tag chunk.
        ASSERT_EQ(frames % 2, 1); // 0.31 s at 44.1 kHz

        PN::SoundDataPtr data = PN::ReadSoundFile(path);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->ChannelCount(), c.channels);
        // The count is that of the source WAV, so tag bytes taken for sound would show as extra
        // frames.
        EXPECT_EQ(data->MaxFrameCount(), frames);
        const std::vector<float> ours = PNTest::ReadAllFrames(*data, 777);
        // The samples arrive on standard output as 32-bit floats, and the string's size, not a
        // terminator, gives their length.
        const PNTest::ToolResult sox = PNTest::RunTool({"sox", path, "-t", "f32", "-"});
        ASSERT_EQ(sox.exitCode, 0);
        std::vector<float> theirs(sox.out.size() / sizeof(float));
        std::memcpy(theirs.data(), sox.out.data(), theirs.size() * sizeof(float));
        ASSERT_EQ(ours.size(), theirs.size());
        size_t differing = 0;
        // Each unequal pair adds 1. No tolerance is needed, as all three cases are PCM.
        for (size_t i = 0; i < ours.size(); ++i)
            differing += ours[i] != theirs[i];
        EXPECT_EQ(differing, 0u);
    }
}

TEST(SndFileOpen, MissingFileSaysSo)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    // The exception is caught by hand because its text is checked too, which EXPECT_THROW alone
    // would not do.
    try {
        PN::ReadSoundFile(folder / "missing.wav");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "could not read file: File does not exist.");
    }
}

// A file the decoder refuses, whatever its extension promises.
TEST(SndFileOpen, UnreadableContentIsRefused)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    PNTest::WriteFile(folder / "text.wav", "this is not a sound file at all\n");
    try {
        PN::ReadSoundFile(folder / "text.wav");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // Why, and which readers refused it.
        const std::string what = e.what();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(what.rfind("could not read file: its format is unknown: ", 0), 0u) << what;
        // The name follows the colon directly, so SndFile must be the first reader listed; others
        // may come after it.
        EXPECT_NE(what.find("Readers tried: SndFile: "), std::string::npos) << what;
    }
}

} // namespace
