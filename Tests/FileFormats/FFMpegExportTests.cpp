// Exports through FFmpeg, judged by ffprobe and read back through the
// registry; the helper that turns sound into encoder frames, by its samples.

#include "FileFormats/FFMpegFormat.h"
#include "FileFormats/RegisterFileFormats.h"
#include "FileFormats/Video/FFmpegUtils.h"
#include "MetaData/ImportedFormat.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <sys/stat.h>

using PN::SampleTest::MemoryData;
using FileType = PN::FormatSettings::FileType;
using Codec = PN::FormatSettings::Codec;

namespace {

// One vector per channel, at half of full scale. Channel c turns by 0.03 * (c + 1) radians per
// frame, so the second channel has twice the frequency of the first. The rate does not enter the
// samples; at 44100 Hz the first channel sounds at about 211 Hz.
std::shared_ptr<MemoryData> Sine(int channels, PN::SampleTime frames, double rate)
{
    std::vector<std::vector<float>> samples(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (PN::SampleTime f = 0; f < frames; ++f)
            samples[c].push_back(0.5f * std::sin(float(f) * 0.03f * float(c + 1)));
    return std::make_shared<MemoryData>(rate, std::move(samples));
}

// ffprobe's "key=value" lines for the first stream.
std::map<std::string, std::string> ProbeStream(const std::string& path)
{
    // a:0 limits the output to the first audio stream. If the tool fails the map stays empty, and
    // the callers' count checks turn that into a plain mismatch.
    const PNTest::ToolResult result =
        PNTest::RunTool({"ffprobe", "-v", "error", "-show_streams", "-select_streams", "a:0", path});
    std::map<std::string, std::string> fields;
    std::istringstream lines(result.out);
    // Lines without an equals sign, such as the [STREAM] brackets, are skipped. The split is at
    // the first sign, so a value may contain more of them, and emplace keeps the first value when
    // a key comes twice.
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            fields.emplace(line.substr(0, eq), line.substr(eq + 1));
    return fields;
}

// One export setting together with what ffprobe has to report about the file it gives.
struct Case {
    const char* name;
    const char* extension;
    FileType type;
    Codec codec;
    int bitDepth;
    int rate;
    int channels;
    const char* codecName; // as ffprobe names it
    // A string and not a number, because ffprobe's fields are compared as text.
    const char* bitsPerRawSample; // "" when not checked
};

// The m4r row asks for ALAC and expects aac, so there the file type decides over the codec
// setting. The bit depth is checked in the ALAC rows, at 16 and 24 bits.
const Case kCases[] = {
    {"m4a AAC", "m4a", FileType::m4a, Codec::aac, 16, 44100, 2, "aac", ""},
    {"m4a ALAC 16", "m4a", FileType::m4a, Codec::alac, 16, 44100, 2, "alac", "16"},
    {"m4a ALAC 24", "m4a", FileType::m4a, Codec::alac, 24, 48000, 1, "alac", "24"},
    {"m4r with ALAC asked still AAC", "m4r", FileType::m4r, Codec::alac, 16, 44100, 2, "aac", ""},
    {"ADTS", "aac", FileType::aac_file, Codec::aac, 16, 44100, 2, "aac", ""},
    {"MP2", "mp2", FileType::mp2, Codec::mp2, 16, 48000, 2, "mp2", ""},
    {"Opus at 48 kHz", "opus", FileType::opus_file, Codec::opus, 16, 48000, 2, "opus", ""},
    {"WMA", "wma", FileType::wma, Codec::none, 16, 44100, 2, "wmav2", ""},
};

class FFMpegExportCase : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { PN::RegisterFileFormats(); }
    PNTest::ScratchFolder folder_;
};

TEST_P(FFMpegExportCase, FFprobeAcceptsItAndItReadsBack)
{
    const Case& c = GetParam();
    // Not a whole number of codec frames: 29 AAC frames of 1024 leave 304 over, and 26 MP2 frames
    // of 1152 leave 48. The encoder therefore has to deal with a short last frame.
    const PN::SampleTime frames = 30000;
    PN::FormatSettings settings;
    settings.fileType = c.type;
    settings.codec = c.codec;
    settings.bitDepth = c.bitDepth;
    settings.bitrate = 128;
    const std::string path = folder_ / (std::string("out.") + c.extension);
    std::string errors;
    // The empty braces stand where the cancel test passes its progress function, so here nothing
    // can stop the export.
    ASSERT_TRUE(PN::ExportSound(Sine(c.channels, frames, c.rate), path, settings, PN::MetaData(), false, {}, &errors))
        << errors;

    const auto stream = ProbeStream(path);
    // at() throws when the key is missing; the count check makes a missing field compare as empty
    // text, so the test goes on to the other fields.
    EXPECT_EQ(stream.count("codec_name") ? stream.at("codec_name") : "", c.codecName);
    EXPECT_EQ(stream.count("sample_rate") ? stream.at("sample_rate") : "", std::to_string(c.rate));
    EXPECT_EQ(stream.count("channels") ? stream.at("channels") : "", std::to_string(c.channels));
    // Tests the first character: the table marks an unchecked depth with an empty string, not with
    // a null pointer.
    if (*c.bitsPerRawSample) {
        EXPECT_EQ(stream.count("bits_per_raw_sample") ? stream.at("bits_per_raw_sample") : "", c.bitsPerRawSample);
    }

    PN::ImportedFormat format;
    PN::SoundDataPtr back = PN::OpenWithFileFormats(path, format);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ChannelCount(), c.channels);
    EXPECT_EQ(back->FrameRate(), c.rate);
    // Encoders with priming and whole frames: within one frame of the source.
    EXPECT_LE(std::llabs(back->MaxFrameCount() - frames), 2048) << back->MaxFrameCount();
}

// Characters other than letters and digits become underscores, as gtest requires: "m4a ALAC 16" is
// listed as m4a_ALAC_16.
INSTANTIATE_TEST_SUITE_P(Formats, FFMpegExportCase, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// The MP4 family trims the encoder's priming and padding with an edit list:
// counted in the sound's own rate it gives back exactly the document's
// frames, for ffprobe and for the program, tagged (the file is laid out
// again) or not, at any rate.
TEST(FFMpegExportLength, MP4FamilyFilesAreExactlyAsLongAsTheSound)
{
    PN::RegisterFileFormats();
    struct LengthCase {
        const char* name;
        const char* extension;
        FileType type;
        Codec codec;
        int rate;
        bool tagged;
    } const cases[] = {
        {"AAC m4a 44.1 kHz", "m4a", FileType::m4a, Codec::aac, 44100, false},
        {"AAC m4a 44.1 kHz tagged", "m4a", FileType::m4a, Codec::aac, 44100, true},
        {"AAC m4a 48 kHz", "m4a", FileType::m4a, Codec::aac, 48000, false},
        {"AAC m4a 22.05 kHz tagged", "m4a", FileType::m4a, Codec::aac, 22050, true},
        {"AAC m4b", "m4b", FileType::m4b, Codec::aac, 44100, true},
        {"AAC mp4", "mp4", FileType::mp4, Codec::aac, 44100, false},
        {"ALAC m4a tagged", "m4a", FileType::m4a, Codec::alac, 44100, true},
    };
    // With 1024 frames of priming this makes 131024, which is 48 short of 128 whole AAC packets
    // (131072). So there is both priming and padding to trim, and an export that trimmed just one
    // of them would miss the exact length.
    const PN::SampleTime frames = 130000;
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since most of them write the same out.m4a.
        PNTest::ScratchFolder folder;
        PN::FormatSettings settings;
        settings.fileType = c.type;
        settings.codec = c.codec;
        settings.bitDepth = 16;
        settings.bitrate = 128;
        PN::MetaData tags;
        // Title and markers make the header larger, which is what the tagged cases are about; the
        // second marker sits at frame 65000, in the middle of the sound.
        if (c.tagged) {
            tags.SetTitle("Exact");
            tags.SetMarkers(PN::Markers({{0, "Start"}, {frames / 2, "Middle"}}, false));
        }
        const std::string path = folder / (std::string("out.") + c.extension);
        std::string errors;
        ASSERT_TRUE(PN::ExportSound(Sine(2, frames, c.rate), path, settings, tags, false, {}, &errors)) << errors;
        const auto stream = ProbeStream(path);
        // With this time base one tick is one frame, which is what lets duration_ts below equal
        // the frame count. In milliseconds 130000 frames at 44100 Hz would round to 2948, which is
        // about 130007 frames.
        EXPECT_EQ(stream.count("time_base") ? stream.at("time_base") : "", "1/" + std::to_string(c.rate));
        EXPECT_EQ(stream.count("duration_ts") ? stream.at("duration_ts") : "", std::to_string(frames));
        PN::ImportedFormat format;
        PN::SoundDataPtr back = PN::OpenWithFileFormats(path, format);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->MaxFrameCount(), frames);
        // For players that read iTunes' gapless record instead: 1024 frames of
        // priming, 48 of padding to fill the last packet, 130000 (1FBD0) of sound.
        const std::string atoms = PNTest::RunTool({"AtomicParsley", path, "-t"}).out;
        const bool gapless =
            atoms.find("[com.apple.iTunes;iTunSMPB] contains:  00000000 00000400 00000030 000000000001FBD0") !=
            std::string::npos;
        // Checks both directions: the AAC files must have the record with exactly these numbers,
        // and the ALAC file must not have it.
        EXPECT_EQ(gapless, c.codec == Codec::aac) << atoms;
    }
}

// Settings that must be turned down, with the text the user has to be given as the reason.
struct Refusal {
    const char* name;
    FileType type;
    Codec codec;
    int bitDepth;
    int bitrate;
    int rate;
    const char* message; // part of the error text
    const char* extension;
};

TEST(FFMpegExportRefusals, AreClearAndLeaveNoFile)
{
    PN::RegisterFileFormats();
    // The first two rows differ only in bitrate. At 96 the answer must name the 64 kbit/s limit;
    // at 48 that limit is met, and the refusal must be about the encoder.
    const Refusal refusals[] = {
        {"HE-AAC above 64 kbit/s", FileType::m4a, Codec::aac_he, 16, 96, 44100, "AAC-HE will work only up to 64 kbps", "m4a"},
        {"HE-AAC", FileType::m4a, Codec::aac_he, 16, 48, 44100, "no HE-AAC encoder", "m4a"},
        {"ALAC at 32 bits", FileType::m4a, Codec::alac, 32, 128, 44100, "ALAC supports 16 and 24 bits only", "m4a"},
        {"m4a with MP3", FileType::m4a, Codec::mp3, 16, 128, 44100, "unknown codec for m4a", "m4a"},
    };
    for (const Refusal& r : refusals) {
        PNTest::ScratchFolder folder;
        PN::FormatSettings settings;
        settings.fileType = r.type;
        settings.codec = r.codec;
        settings.bitDepth = r.bitDepth;
        settings.bitrate = r.bitrate;
        const std::string path = folder / (std::string("out.") + r.extension);
        std::string errors;
        EXPECT_FALSE(PN::ExportSound(Sine(2, 5000, r.rate), path, settings, PN::MetaData(), false, {}, &errors))
            << r.name;
        // A search and not a comparison, so the export may put more words around the message.
        EXPECT_NE(errors.find(r.message), std::string::npos) << r.name << ": " << errors;
        // The struct keyword is needed because stat is also the name of the function called below.
        // The folder is new for each row, so a file at this path could come only from the refused
        // export.
        struct stat status;
        EXPECT_NE(stat(path.c_str(), &status), 0) << r.name;
    }
}

TEST(FFMpegExportRefusals, ACancelStopsTheExport)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    PN::FormatSettings settings;
    settings.fileType = FileType::mp2;
    int calls = 0;
    bool cancelled = false;
    // Returning false asks the export to stop. Calls with a fraction of zero are let through
    // uncounted, so the cancel comes at the first sign of progress, with the encoder already at
    // work.
    auto progress = [&](double fraction) {
        if (fraction > 0.0) {
            ++calls;
            cancelled = true;
        }
        return !cancelled;
    };
    // 100000 frames fill more than 86 MP2 frames of 1152, so plenty of work is left when the
    // cancel arrives. The null pointer means that no error text is asked for.
    const bool written =
        PN::ExportSound(Sine(2, 100000, 48000), folder / "out.mp2", settings, PN::MetaData(), false, progress, nullptr);
    EXPECT_FALSE(written);
    // After the cancel, one more call with a positive fraction would make this 2; the export must
    // not go on reporting once it was told to stop.
    EXPECT_EQ(calls, 1);
}

// An encoder context of the codec with its first sample format replaced.
struct Encoder {
    // The context is filled in but never opened. That lets a test choose a sample format or frame
    // size that the codec itself might not accept, since opening is where FFmpeg checks them.
    Encoder(AVCodecID id, AVSampleFormat format, int frameSize, int channels)
    {
        context = avcodec_alloc_context3(avcodec_find_encoder(id));
        context->sample_fmt = format;
        context->frame_size = frameSize;
        av_channel_layout_default(&context->ch_layout, channels);
        frame = av_frame_alloc();
    }
    // Both functions take the address of the pointer and set it to null; freeing the frame also
    // gives up the sample buffers it still holds.
    ~Encoder()
    {
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
    // Both pointers belong to this object and are freed in its destructor, so an Encoder must not
    // be copied.
    AVCodecContext* context;
    AVFrame* frame;
};

TEST(FillAudioFrame, SplitsIntoFramesAndPadsTheLastWhenTheEncoderNeedsFullFrames)
{
    struct FrameCase {
        const char* name;
        AVCodecID codec; // wmav2 needs full frames; flac takes a short last one
        int secondSamples;
    };
    // 1500 frames split into 1024 and a rest of 476. For the codec that needs full frames the
    // second frame must still hold 1024 samples, for the other one 476.
    for (const FrameCase& c : {FrameCase{"full frames", AV_CODEC_ID_WMAV2, 1024}, FrameCase{"short last", AV_CODEC_ID_FLAC, 476}}) {
        Encoder encoder(c.codec, AV_SAMPLE_FMT_S16, 1024, 2);
        PN::SoundDataPtr data = Sine(2, 1500, 44100);
        std::vector<unsigned char> scratch;
        // The return value counts the frames taken from the sound, not the size of the encoder
        // frame; in the padded case the second call returns 476 while nb_samples is 1024.
        EXPECT_EQ(PN::FillAudioFrame(encoder.context, encoder.frame, data, 0, scratch), 1024) << c.name;
        // Releases the buffers of the previous call and resets the fields, so that the same
        // AVFrame can be filled again.
        av_frame_unref(encoder.frame);
        EXPECT_EQ(PN::FillAudioFrame(encoder.context, encoder.frame, data, 1024, scratch), 476) << c.name;
        EXPECT_EQ(encoder.frame->nb_samples, c.secondSamples) << c.name;
        const auto* samples = reinterpret_cast<const int16_t*>(encoder.frame->data[0]);
        // The format is interleaved stereo, so the padding runs from sample 952 up to 2048. In the
        // short case both bounds are 952 and the loop does nothing.
        for (int i = 476 * 2; i < c.secondSamples * 2; ++i)
            ASSERT_EQ(samples[i], 0) << c.name << " sample " << i;
        av_frame_unref(encoder.frame);
        // A start at the very end of the sound gives 0, by which a caller can tell that nothing is
        // left to encode.
        EXPECT_EQ(PN::FillAudioFrame(encoder.context, encoder.frame, data, 1500, scratch), 0) << c.name;
    }
}

TEST(FillAudioFrame, ConvertsToEveryEncoderSampleFormat)
{
    // Covers both ends of the range, a middle value and silence. The integer formats have no room
    // for +1.0: in 16 bits it would be 32768 and must become 32767, while -1.0 fits as -32768 and
    // 0.5 is 16384. The 8-bit format is unsigned around 128, so 0.5 gives 64 + 128 = 192.
    const std::vector<float> in = {1.0f, -1.0f, 0.5f, 0.0f};
    struct FormatCase {
        AVSampleFormat format;
        // A double holds each 32-bit integer and each float exactly, so one type serves for all
        // the formats and the comparison can be exact.
        std::vector<double> expected;
    };
    const FormatCase cases[] = {
        {AV_SAMPLE_FMT_U8, {255, 0, 192, 128}},
        {AV_SAMPLE_FMT_S16, {32767, -32768, 16384, 0}},
        {AV_SAMPLE_FMT_S16P, {32767, -32768, 16384, 0}},
        {AV_SAMPLE_FMT_S32, {2147483647.0, -2147483648.0, 1073741824.0, 0}},
        {AV_SAMPLE_FMT_S32P, {2147483647.0, -2147483648.0, 1073741824.0, 0}},
        {AV_SAMPLE_FMT_FLT, {1.0, -1.0, 0.5, 0.0}},
        {AV_SAMPLE_FMT_FLTP, {1.0, -1.0, 0.5, 0.0}},
        // Formats that used to come out silent.
        {AV_SAMPLE_FMT_DBL, {1.0, -1.0, 0.5, 0.0}},
        {AV_SAMPLE_FMT_DBLP, {1.0, -1.0, 0.5, 0.0}},
        {AV_SAMPLE_FMT_U8P, {255, 0, 192, 128}},
    };
    for (const FormatCase& c : cases) {
        // With one channel the planar and interleaved layouts are the same, and the samples can be
        // read from data[0] either way. The frame size of 4 equals the number of samples, so no
        // padding gets in.
        Encoder encoder(AV_CODEC_ID_FLAC, c.format, 4, 1);
        PN::SoundDataPtr data = std::make_shared<MemoryData>(44100, std::vector<std::vector<float>>{in});
        std::vector<unsigned char> scratch;
        ASSERT_EQ(PN::FillAudioFrame(encoder.context, encoder.frame, data, 0, scratch), 4);
        const int bytes = av_get_bytes_per_sample(c.format);
        for (size_t i = 0; i < in.size(); ++i) {
            const unsigned char* at = encoder.frame->data[0] + i * bytes;
            double value = 0;
            // Maps a planar format to its interleaved partner, so five branches are enough for the
            // ten formats; the default branch reads the two made of doubles.
            switch (av_get_packed_sample_fmt(c.format)) {
            case AV_SAMPLE_FMT_U8: value = *at; break;
            case AV_SAMPLE_FMT_S16: value = *reinterpret_cast<const int16_t*>(at); break;
            case AV_SAMPLE_FMT_S32: value = *reinterpret_cast<const int32_t*>(at); break;
            case AV_SAMPLE_FMT_FLT: value = *reinterpret_cast<const float*>(at); break;
            default: value = *reinterpret_cast<const double*>(at); break;
            }
            EXPECT_EQ(value, c.expected[i]) << av_get_sample_fmt_name(c.format) << " sample " << i;
        }
    }
}

TEST(AVError, NamesTheCallAndFFmpegsReason)
{
    const PN::AVError error("avio_open", AVERROR(ENOENT));
    EXPECT_EQ(std::string(error.what()), "avio_open: No such file or directory");
    // Both sides are char pointers, so this compares addresses and not text: what() must hand out
    // the same stored string each time, not a buffer made anew.
    EXPECT_EQ(error.what(), error.what());
    // With no call name the colon and space must go as well. The temporary lives to the end of the
    // full expression, long enough for the string to copy its text.
    EXPECT_EQ(std::string(PN::AVError("", AVERROR(ENOENT)).what()), "No such file or directory");
}

} // namespace
