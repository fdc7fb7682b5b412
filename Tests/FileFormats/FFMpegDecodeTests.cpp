// Files ffmpeg, lame and sox make at test time, opened through the registry's
// FFmpeg fallback: lengths and samples against ffmpeg's own decoding, reads
// after a seek against a sequential read, and how streams become channels.

#include "FileFormats/FFMpegFormat.h"
#include "FileFormats/RegisterFileFormats.h"
#include "FileFormats/support/FormatOracles.h"
#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

using Codec = PN::FormatSettings::Codec;

namespace {

// 1.37 s of a stereo sweep at the rate: not a whole number of codec frames.
std::string MakeSource(PNTest::ScratchFolder& folder, int rate, int channels = 2, double seconds = 1.37,
                       const std::string& name = "source.wav")
{
    // Sources made in one folder need different names; with the default name a second call would
    // write over the first file.
    const std::string path = folder / name;
    // With -D sox adds no dither, so the 16-bit samples are the same on each run; -n stands for no
    // input file, and synth makes the sound. In stereo the first channel sweeps from 200 to 6000
    // Hz while the second holds 777 Hz, so swapped channels would show up as wrong samples.
    std::vector<std::string> argv = {"sox", "-D", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                     "-b", "16", path, "synth", std::to_string(seconds), "sine", "200-6000",
                                     "sine", "777", "gain", "-3"};
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string. After a failed sox run the path still goes back
    // to the caller, with the failure already recorded.
    EXPECT_EQ(PNTest::MakeFixture(argv), "") << "sox";
    return path;
}

// One row of the decoding tests: how to make a file from the source, what the registry must say
// about it, and how far its length and samples may stray.
struct Fixture {
    const char* name;
    const char* extension;
    int rate;
    // SetUp replaces an argument only when the whole of it is "IN" or "OUT"; a path buried inside
    // a longer argument would stay as it is.
    std::vector<std::string> tool; // the encoder's arguments; "IN" and "OUT" stand for the paths
    int codec;                     // what the file reads as
    // Zero does more than forbid a difference from the source: it also makes the length test
    // demand exactly as many samples as ffmpeg's decoding. With any other value our decoding may
    // be shorter than ffmpeg's, but not longer.
    int lengthSlack;               // frames the decoded length may differ from the source's
    float sampleSlack;             // against ffmpeg's decoding of the same file
};

// The registry opens MPEG audio with mpg123, whose float synthesis differs from
// ffmpeg's by less than -80 dB.
constexpr float kOtherMPEGDecoder = 1e-4f;

// The PCM and ALAC rows allow no difference at all, as nothing is lost in them. For AAC and MP2
// the length slack is one codec frame, 1024 and 1152 samples per channel. The source has 60417
// frames at 44100 Hz, which is 59 AAC frames and one sample, so an encoder working in whole frames
// has to pad the end.
const Fixture kFixtures[] = {
    {"MP3 with its LAME frame", "mp3", 44100, {"lame", "--quiet", "-b", "128", "IN", "OUT"}, int(Codec::mp3), 0,
     kOtherMPEGDecoder},
    {"Opus", "opus", 48000, {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "libopus", "-b:a", "96k", "OUT"},
     int(Codec::opus), 0, 1e-6f},
    {"m4a AAC", "m4a", 44100, {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "aac", "-b:a", "128k", "OUT"},
     int(Codec::aac), 1024, 1e-6f},
    {"WMA", "wma", 44100, {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "wmav2", "-b:a", "128k", "OUT"},
     int(Codec::none), 2048, 1e-6f},
    {"MP2", "mp2", 48000, {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "mp2", "-b:a", "192k", "OUT"},
     int(Codec::mp2), 1152, kOtherMPEGDecoder},
    {"AIFF by sox", "aiff", 44100, {"sox", "IN", "OUT"}, int(Codec::none), 0, 0.0f},
    {"AIFC by sox", "aifc", 44100, {"sox", "IN", "-e", "signed-integer", "OUT"}, int(Codec::none), 0, 0.0f},
    {"CAF by sox", "caf", 44100, {"sox", "IN", "OUT"}, int(Codec::none), 0, 0.0f},
    {"AIFF by ffmpeg", "aiff", 44100, {"ffmpeg", "-v", "error", "-i", "IN", "OUT"}, int(Codec::none), 0, 0.0f},
    {"AIFC by ffmpeg", "aifc", 44100, {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_s16be", "-f", "aiff", "OUT"},
     int(Codec::none), 0, 0.0f},
    {"CAF by ffmpeg", "caf", 44100, {"ffmpeg", "-v", "error", "-i", "IN", "OUT"}, int(Codec::none), 0, 0.0f},
    // The decoder's other sample formats: 32-bit and 8-bit integers
    // interleaved, 64-bit floats.
    {"AIFF 32-bit by ffmpeg", "aiff", 44100, {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_s32be", "OUT"},
     int(Codec::none), 0, 0.0f},
    {"AIFF 8-bit by ffmpeg", "aiff", 44100, {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_s8", "OUT"},
     int(Codec::none), 0, 0.0f},
    {"CAF 64-bit float by ffmpeg", "caf", 44100, {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "pcm_f64be", "OUT"},
     int(Codec::none), 0, 0.0f},
    {"ALAC in m4a", "m4a", 44100, {"ffmpeg", "-v", "error", "-i", "IN", "-c:a", "alac", "OUT"}, int(Codec::alac), 0,
     0.0f},
};

// gtest finds this overload by the argument's type and uses it when it reports a parameter;
// without it the report would show the raw bytes of the struct.
void PrintTo(const Fixture& f, std::ostream* out)
{
    *out << f.name;
}

class FFMpegDecode : public testing::TestWithParam<Fixture> {
protected:
    // gtest builds a new object and runs this before each test of each row, so the tests never
    // share a coded file. Registration has to come before the tests that open path_ through the
    // registry.
    void SetUp() override
    {
        PN::RegisterFileFormats();
        const Fixture& f = GetParam();
        source_ = MakeSource(folder_, f.rate);
        path_ = folder_ / (std::string("coded.") + f.extension);
        // A copy, because the parameter is const and serves the other tests of the same row; the
        // placeholders must still be there for them.
        std::vector<std::string> argv = f.tool;
        for (std::string& arg : argv)
            arg = arg == "IN" ? source_ : arg == "OUT" ? path_ : arg;
        // A fatal failure in SetUp keeps gtest from running the test body, so a missing encoder is
        // reported here and not as a decoding error. argv[0] names the tool that failed.
        ASSERT_EQ(PNTest::MakeFixture(argv), "") << argv[0] << " could not make the file";
    }

    // Holds both the source and the coded file; source_ and path_ point into it, so they are of
    // use only while this object lives.
    PNTest::ScratchFolder folder_;
    std::string source_;
    std::string path_;
};

TEST_P(FFMpegDecode, DecodesToTheSourcesLengthLikeFFmpeg)
{
    const Fixture& f = GetParam();
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::OpenWithFileFormats(path_, format);
    ASSERT_TRUE(data) << f.name;
    EXPECT_EQ(data->ChannelCount(), 2);
    EXPECT_EQ(data->FrameRate(), f.rate);
    EXPECT_EQ(format.codec, f.codec);
    EXPECT_FALSE(format.isMovie);

    // Rounded, not cut off: 1.37 has no exact binary form, and a product just below 60417 would
    // otherwise lose a frame. At 48000 Hz the result is 65760.
    const PN::SampleTime sourceFrames = std::llround(1.37 * f.rate);
    EXPECT_LE(std::llabs(data->MaxFrameCount() - sourceFrames), f.lengthSlack)
        << "frame count " << data->MaxFrameCount() << " against " << sourceFrames;
    // The samples are interleaved, so with two channels half the vector's size is the number of
    // frames. Comparing that with MaxFrameCount shows whether the announced length can really be
    // read.
    const std::vector<float> ours = PNTest::ReadAllFrames(*data);
    EXPECT_EQ(static_cast<PN::SampleTime>(ours.size() / 2), data->MaxFrameCount()) << "frames read against frame count";

    // ffmpeg keeps an MP4 file's last frame whole, beyond the sample table's end.
    const std::vector<float> theirs = PNTest::DecodeWithFFmpeg(path_);
    if (f.lengthSlack == 0) {
        ASSERT_EQ(ours.size(), theirs.size()) << "ffmpeg decodes another length";
    } else {
        // Fatal, because the loop below indexes ffmpeg's samples with our positions and would run
        // past their end if ours were longer.
        ASSERT_LE(ours.size(), theirs.size()) << "longer than ffmpeg's decoding";
    }
    // The largest difference is collected over the whole file and checked once, so a bad decoding
    // gives one message and not one for each sample.
    float worst = 0.0f;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
    EXPECT_LE(worst, f.sampleSlack);
}

TEST_P(FFMpegDecode, AReadAfterASeekEqualsASequentialRead)
{
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::OpenWithFileFormats(path_, format);
    ASSERT_TRUE(data);
    // The sequential read comes first and serves as the reference. The seeks then use the same
    // data object, which by now stands at its end, so the first of them already has to go
    // backwards.
    const std::vector<float> all = PNTest::ReadAllFrames(*data);
    const PN::SampleTime frames = static_cast<PN::SampleTime>(all.size() / 2);
    // Far from the start, near it, then back to the start.
    for (PN::SampleTime at : {frames / 2 + 123, frames - 3000, PN::SampleTime(700), PN::SampleTime(0), frames / 3 + 5}) {
        // Room for 2000 stereo frames. For a file of 60417 frames the reads start at 30331, 57417,
        // 700, 0 and 20144; even the one near the end has 3000 frames left and must come back
        // full.
        std::vector<float> block(2 * 2000);
        const int got = data->GetSamples(block.data(), at, 2000);
        ASSERT_EQ(got, std::min<PN::SampleTime>(2000, frames - at)) << "at " << at;
        float worst = 0.0f;
        for (int i = 0; i < got * 2; ++i)
            worst = std::max(worst, std::fabs(block[i] - all[static_cast<size_t>(at) * 2 + i]));
        // The bound is the same for all rows, unlike sampleSlack, since the reader is compared
        // with itself here and not with another decoder.
        EXPECT_LE(worst, 1e-4f) << "at " << at;
    }
}

// Requests smaller than a codec frame, across its ends and over several: the
// frames decoded straight into a request and those kept for the next one
// come out in order.
TEST_P(FFMpegDecode, ReadsOfAnySizeGiveTheSameFrames)
{
    std::vector<float> whole;
    {
        // The decoder is used directly, without the registry or the sound data around it, so the
        // sizes asked for below reach it unchanged. The inner scope closes this one before the
        // second opens the same file.
        PN::FFMpegDecoder decoder(path_);
        std::vector<float> block(2 * 65536);
        // GetSamples returns frames, and zero or less ends the loop. Just the first 2 * n floats
        // of the block belong to this read; what follows them is left from an earlier one.
        for (int n; (n = decoder.GetSamples(block.data(), 65536)) > 0;)
            whole.insert(whole.end(), block.begin(), block.begin() + 2 * n);
    }
    // Two decoders that both gave nothing would compare equal at the end, so an empty reference
    // must stop the test.
    ASSERT_FALSE(whole.empty());
    PN::FFMpegDecoder decoder(path_);
    std::vector<float> pieces;
    // 1023 and 1025 lie on either side of a 1024-sample codec frame, and 4099 spans more than four
    // of them. One round asks for 6735 frames in total, so its requests fall at other places in
    // the codec frames on the next round. The block below is sized for the largest entry, 4099,
    // and must grow with it.
    const int sizes[] = {1, 7, 1023, 1025, 1, 4099, 577, 2};
    std::vector<float> block(2 * 4099);
    for (size_t i = 0;; ++i) {
        const int n = decoder.GetSamples(block.data(), sizes[i % std::size(sizes)]);
        if (n <= 0)
            break;
        pieces.insert(pieces.end(), block.begin(), block.begin() + 2 * n);
    }
    // Compares length and values with no tolerance: the same decoder reads the same file from the
    // start, so the size of a request must not change a single sample.
    EXPECT_EQ(pieces, whole);
}

// gtest accepts letters, digits and underscores in a test name, so other characters become
// underscores: "MP3 with its LAME frame" turns into MP3_with_its_LAME_frame. Names in the table
// must still differ after this, as gtest refuses duplicates.
INSTANTIATE_TEST_SUITE_P(ToolFixtures, FFMpegDecode, testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// For containers whose streams are put together by hand; these tests take no table row, and each
// makes its own files in folder_.
class FFMpegStreams : public testing::Test {
protected:
    void SetUp() override { PN::RegisterFileFormats(); }

    // Callers pass just the inputs and the encoding options. The output path has to go last, since
    // ffmpeg applies options to the next file named after them.
    std::string Make(const std::string& name, std::vector<std::string> argv)
    {
        const std::string path = folder_ / name;
        argv.insert(argv.begin(), {"ffmpeg", "-v", "error"});
        argv.push_back(path);
        EXPECT_EQ(PNTest::MakeFixture(argv), "") << name;
        return path;
    }

    PNTest::ScratchFolder folder_;
};

TEST_F(FFMpegStreams, TwoMonoStreamsDecodeAsTwoChannelsInStreamOrder)
{
    const std::string low = MakeSource(folder_, 44100, 1, 1.0, "low.wav");
    const std::string high = Make("high.wav", {"-f", "lavfi", "-i", "sine=frequency=3000:sample_rate=44100:duration=1"});
    // Without the two -map options ffmpeg would pick a single audio stream for the output. PCM
    // keeps the samples as they are, so they can be checked against the two inputs below.
    const std::string both = Make("both.mka", {"-i", low, "-i", high, "-map", "0", "-map", "1", "-c:a", "pcm_s16le"});
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::OpenWithFileFormats(both, format);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->ChannelCount(), 2);
    const std::vector<float> ours = PNTest::ReadAllFrames(*data);
    const std::vector<float> first = PNTest::DecodeWithFFmpeg(low);
    const std::vector<float> second = PNTest::DecodeWithFFmpeg(high);
    // Both streams run side by side, so the interleaved result has two samples for each frame of
    // one mono file; more or less would mean that the streams were appended or cut.
    ASSERT_EQ(ours.size(), 2 * first.size());
    for (size_t f = 0; f < first.size(); ++f) {
        ASSERT_FLOAT_EQ(ours[2 * f], first[f]) << "frame " << f;
        ASSERT_FLOAT_EQ(ours[2 * f + 1], second[f]) << "frame " << f;
    }
}

// AAC decodes to one plane per channel; each plane must land in its own
// column of the frames, for one channel, for stereo and for more.
TEST_F(FFMpegStreams, PlanarChannelsKeepTheirPlaces)
{
    // Stereo is covered by the m4a row of the decoding table, so it is left out here.
    for (int channels : {1, 3, 6}) {
        const std::string tag = std::to_string(channels) + " channels";
        const std::string source = folder_ / (tag + ".wav");
        std::vector<std::string> argv = {"sox", "-D", "-n", "-r", "44100", "-c", std::to_string(channels), "-b", "16",
                                         source, "synth", "1.37"};
        // A tone of its own for each channel, at 300, 750, 1200, 1650, 2100 and 2550 Hz when there
        // are six, so that two exchanged planes cannot give the same samples.
        for (int c = 0; c < channels; ++c)
            argv.insert(argv.end(), {"sine", std::to_string(300 + 450 * c)});
        ASSERT_EQ(PNTest::MakeFixture(argv), "") << tag;
        const std::string coded = Make(tag + ".m4a", {"-i", source, "-c:a", "aac", "-b:a", "192k"});
        PN::ImportedFormat format;
        PN::SoundDataPtr data = PN::OpenWithFileFormats(coded, format);
        ASSERT_TRUE(data) << tag;
        ASSERT_EQ(data->ChannelCount(), channels) << tag;
        const std::vector<float> ours = PNTest::ReadAllFrames(*data);
        const std::vector<float> theirs = PNTest::DecodeWithFFmpeg(coded);
        ASSERT_FALSE(ours.empty()) << tag;
        ASSERT_LE(ours.size(), theirs.size()) << tag;
        // The message turns the interleaved index back into a place: with six channels, sample 13
        // is frame 2, channel 1.
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(ours[i], theirs[i], 1e-6f) << tag << ", frame " << i / channels << ", channel " << i % channels;
    }
}

TEST_F(FFMpegStreams, AStreamAtAnotherRateIsIgnored)
{
    const std::string stereo = MakeSource(folder_, 44100, 2, 1.0, "stereo.wav");
    const std::string other = MakeSource(folder_, 22050, 1, 1.0, "other.wav");
    // PCM keeps each stream at its own rate inside the file. If the 22050 Hz mono stream were
    // joined to the stereo one, the channel count below would be 3.
    const std::string both = Make("both.mka", {"-i", stereo, "-i", other, "-map", "0", "-map", "1", "-c:a", "pcm_s16le"});
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::OpenWithFileFormats(both, format);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ChannelCount(), 2);
    EXPECT_EQ(data->FrameRate(), 44100);
}

TEST_F(FFMpegStreams, CoverArtAloneDoesNotMakeAMovieButVideoDoes)
{
    const std::string sound = MakeSource(folder_, 44100, 2, 1.0);
    const std::string cover = Make("cover.png", {"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1"});
    // The attached_pic disposition is what sets a cover apart from a film: to the container both
    // are video streams.
    const std::string tagged = Make("tagged.m4a", {"-i", sound, "-i", cover, "-map", "0", "-map", "1", "-c:a", "aac",
                                                   "-c:v", "png", "-disposition:v", "attached_pic"});
    const std::string movie = Make("movie.mkv", {"-i", sound, "-f", "lavfi", "-i", "testsrc=s=64x48:d=1:r=10",
                                                 "-c:a", "pcm_s16le", "-c:v", "mjpeg", "-shortest"});
    struct Case {
        // A reference to one of the two local paths above, which outlive the loop.
        const std::string& path;
        bool movie;
    };
    for (const Case& c : {Case{tagged, false}, Case{movie, true}}) {
        PN::ImportedFormat format;
        PN::SoundDataPtr data = PN::OpenWithFileFormats(c.path, format);
        ASSERT_TRUE(data) << c.path;
        EXPECT_EQ(format.isMovie, c.movie) << c.path;
        EXPECT_EQ(data->ChannelCount(), 2) << c.path;
    }
}

TEST_F(FFMpegStreams, AFileWithoutSoundIsRefused)
{
    // ffmpeg can open this file and finds a stream in it, but none with sound. The text file below
    // fails earlier, as it is no container at all, so the two cover different ways to refuse.
    const std::string picture = Make("still.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x48:d=1:r=10", "-c:v", "mjpeg"});
    const std::string text = folder_ / "text.xyz";
    PNTest::WriteFile(text, "not a sound at all\n");
    for (const std::string& path : {picture, text}) {
        PN::ImportedFormat format;
        EXPECT_FALSE(PN::OpenWithFileFormats(path, format)) << path;
    }
}

} // namespace

namespace {

// A container that promises sound it does not hold: the header's duration
// stands, the decoder gives no frame. The first read of such a file (with
// nothing remembered yet) must simply end.
TEST_F(FFMpegStreams, AFileThatPromisesSoundItLacksReadsAsEmpty)
{
    // faststart moves the index in front of the media data. Otherwise the index would stand behind
    // the media and be lost in the cut, and the file could not promise a duration.
    const std::string whole = Make("whole.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                                                 "-c:a", "aac", "-movflags", "+faststart"});
    const std::string bytes = PNTest::ReadFile(whole);
    // A box starts with four bytes of size and four of type, and find gives the place of the type.
    // Adding 4 therefore keeps the whole box header, whose size field still announces the full
    // media.
    const size_t media = bytes.find("mdat");
    ASSERT_NE(media, std::string::npos);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut after the media box's header", bytes.substr(0, media + 4)},
        {"media zeroed", bytes.substr(0, media + 4) + std::string(bytes.size() - media - 4, '\0')},
    };
    for (const Case& c : cases) {
        // Both cases write to the same name; the sound data of the first is gone by the end of its
        // round, before the file is replaced.
        const std::string path = folder_ / "hollow.m4a";
        PNTest::WriteFile(path, c.bytes);
        PN::ImportedFormat format;
        PN::SoundDataPtr data = PN::OpenWithFileFormats(path, format);
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(data->MaxFrameCount(), 44100) << c.name << ": the header's promise";
        // Sample data remembers its last read; here there is none yet.
        std::vector<float> buffer(size_t(4096) * size_t(data->ChannelCount()), 1.0f);
        // Asks for 4096 frames at the start, well within the 44100 promised, so the request itself
        // is valid and the zero can come only from the decoder having nothing. The second call
        // checks that the empty result of the first is not taken for remembered samples.
        EXPECT_EQ(data->GetSamples(buffer.data(), 0, 4096), 0) << c.name;
        EXPECT_EQ(data->GetSamples(buffer.data(), 0, 4096), 0) << c.name << ", read again";
    }
}

} // namespace
