// MPEG audio: files made by lame and ffmpeg decode through mpg123 to the
// length and samples ffmpeg gives; MP3 exports through LAME read back at the
// source's length, with or without the LAME information frame.

#include "FileFormats/FileFormatsProcedures.h"
#include "FileFormats/LameFormat.h"
#include "FileFormats/MPG123Format.h"
#include "FileFormats/RegisterFileFormats.h"
#include "FileFormats/support/FormatOracles.h"
#include "FileFormats/support/SampleComparison.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Support/RunTool.h"
#include "Support/SchemeEval.h"
#include "Utils/Assert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using PN::FormatSettings;
using PN::SampleTest::MemoryData;
using Codec = FormatSettings::Codec;

namespace {

constexpr PN::SampleTime kSourceFrames = 57330; // 1.3 s at 44100 Hz
// mpg123 and ffmpeg both decode in float but round differently.
constexpr float kDecoderTolerance = 1e-4f;

struct DecodeCase {
    const char* name;
    std::vector<std::string> encoder; // argv; "IN" and "OUT" stand for the paths
    const char* extension;
    int channels;
    Codec codec;
    bool vbr, jointStereo;
    int bitrate;          // kbit/s of the first frame, 0: not checked (VBR)
    bool exactLength;     // the LAME frame gives the source's length; else ffmpeg's count
};

const DecodeCase kDecodeCases[] = {
    {"CBR joint stereo", {"lame", "--quiet", "-b", "128", "IN", "OUT"}, "mp3", 2, Codec::mp3, false, true, 128, true},
    {"VBR", {"lame", "--quiet", "-V", "2", "IN", "OUT"}, "mp3", 2, Codec::mp3, true, true, 0, true},
    {"CBR without LAME frame", {"lame", "--quiet", "-t", "-b", "192", "-m", "s", "IN", "OUT"}, "mp3", 2, Codec::mp3,
     false, false, 192, false},
    // Without the LAME frame only the first frame tells, and it looks like CBR.
    {"VBR without LAME frame", {"lame", "--quiet", "-t", "-V", "4", "IN", "OUT"}, "mp3", 2, Codec::mp3, false, true, 0,
     false},
    {"mono", {"lame", "--quiet", "-m", "m", "-b", "64", "IN", "OUT"}, "mp3", 1, Codec::mp3, false, false, 64, true},
    {"MP2", {"ffmpeg", "-nostdin", "-v", "error", "-i", "IN", "-c:a", "mp2", "-b:a", "192k", "OUT"}, "mp2", 2,
     Codec::mp2, false, false, 192, false},
};

void PrintTo(const DecodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class MPG123Decode : public testing::TestWithParam<DecodeCase> {
protected:
    void SetUp() override { PN::RegisterFileFormats(); }
    PNTest::ScratchFolder folder_;
};

TEST_P(MPG123Decode, LengthAndSamplesMatchFFmpeg)
{
    const DecodeCase& c = GetParam();
    const std::string wav = folder_ / "in.wav", coded = folder_ / (std::string("in.") + c.extension);
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-c", std::to_string(c.channels), "-b", "16", wav,
                                   "synth", "1.3", "sine", "100-9000", "sine", "1234", "gain", "-3"}),
              "");
    std::vector<std::string> encode = c.encoder;
    std::replace(encode.begin(), encode.end(), std::string("IN"), wav);
    std::replace(encode.begin(), encode.end(), std::string("OUT"), coded);
    ASSERT_EQ(PNTest::MakeFixture(encode), "");

    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::ReadSoundFile(coded, format);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ChannelCount(), c.channels);
    EXPECT_EQ(data->FrameRate(), 44100);
    EXPECT_EQ(format.bitDepth, 0);
    EXPECT_EQ(format.codec, int(c.codec));
    EXPECT_EQ(format.vbr, c.vbr);
    EXPECT_EQ(format.jointStereo, c.jointStereo);
    if (c.bitrate) {
        EXPECT_EQ(format.bitrate, c.bitrate);
    }

    const std::vector<float> theirs = PNTest::DecodeWithFFmpeg(coded);
    ASSERT_FALSE(theirs.empty());
    const PN::SampleTime ffmpegFrames = PN::SampleTime(theirs.size()) / c.channels;
    EXPECT_EQ(data->MaxFrameCount(), c.exactLength ? kSourceFrames : ffmpegFrames);
    const std::vector<float> ours = PNTest::ReadAllFrames(*data);
    EXPECT_EQ(PNTest::CompareSamples(ours, theirs, kDecoderTolerance, folder_, "decode"), "");

    // Reading back from the middle lands on the same frames.
    std::vector<float> some(300 * size_t(c.channels));
    ASSERT_EQ(data->GetSamples(some.data(), 30000, 300), 300);
    EXPECT_TRUE(std::equal(some.begin(), some.end(), ours.begin() + long(30000 * c.channels)));
}

INSTANTIATE_TEST_SUITE_P(Tools, MPG123Decode, testing::ValuesIn(kDecodeCases),
                         PNTest::CaseName());

// A file that is no MPEG audio, whatever its name says, is refused.
TEST(MPG123Open, NotMPEGAudioIsRefused)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    PNTest::WriteFile(folder / "text.mp3", std::string(5000, 'x'));
    EXPECT_THROW(PN::MPG123Decoder(folder / "text.mp3"), std::runtime_error);
    EXPECT_THROW(PN::ReadSoundFile(folder / "text.mp3"), std::runtime_error);
}

// A read error in the middle of the file is an error, not the end of the
// sound: the file's descriptor is made to fail (a folder put in its place).
TEST(MPG123Open, ReadErrorIsReported)
{
    PNTest::ScratchFolder folder;
    const std::string wav = folder / "in.wav", mp3 = folder / "in.mp3";
    ASSERT_EQ(
        PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "440"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"lame", "--quiet", wav, mp3}), "");
    PN::MPG123Decoder decoder(mp3);
    std::vector<float> block(2 * 4096);
    ASSERT_EQ(decoder.GetSamples(block.data(), 4096), 4096);
    int fd = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        if (std::error_code e; std::filesystem::read_symlink(entry.path(), e) == mp3)
            fd = std::stoi(entry.path().filename().string());
    ASSERT_GE(fd, 0) << "the decoder's descriptor";
    const int folderFD = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dup2(folderFD, fd), 0);
    close(folderFD);
    try {
        for (int i = 0; i < 100 && decoder.GetSamples(block.data(), 4096) > 0; ++i) {
        }
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("mpg123 read failed: ", 0), 0u) << e.what();
    }
}

// A stereo sweep of `frames` frames, the right channel a quieter echo.
std::shared_ptr<MemoryData> Sweep(int channels, PN::SampleTime frames)
{
    std::vector<std::vector<float>> samples(static_cast<size_t>(channels));
    for (int ch = 0; ch < channels; ++ch)
        for (PN::SampleTime f = 0; f < frames; ++f) {
            const double t = double(f) / 44100;
            samples[size_t(ch)].push_back(float((ch ? 0.3 : 0.5) * std::sin(2 * M_PI * (200 + 800 * t) * t)));
        }
    return std::make_shared<MemoryData>(44100, std::move(samples));
}

struct ExportCase {
    const char* name;
    int channels;
    bool vbr, jointStereo;
    int bitrate;
    bool omitInfoFrame;
    const char* mode; // ffprobe's channel layout
};

const ExportCase kExportCases[] = {
    {"stereo CBR 192", 2, false, false, 192, false, "stereo"},
    {"joint stereo VBR", 2, true, true, 128, false, "stereo"},
    {"mono CBR", 1, false, true, 96, false, "mono"},
    {"without the information frame", 2, false, true, 128, true, "stereo"},
};

void PrintTo(const ExportCase& c, std::ostream* out)
{
    *out << c.name;
}

class LameExport : public testing::TestWithParam<ExportCase> {
protected:
    void SetUp() override { PN::RegisterFileFormats(); }
    void TearDown() override { PN::SetOmitXingHeader(false); }
    PNTest::ScratchFolder folder_;
};

// The export decodes (by ffmpeg) to the source's length, close to the source;
// without the information frame it has whole MPEG frames of samples instead.
TEST_P(LameExport, DecodesToTheSource)
{
    const ExportCase& c = GetParam();
    const PN::SampleTime frames = 44100;
    auto data = Sweep(c.channels, frames);
    FormatSettings settings;
    settings.fileType = FormatSettings::FileType::mp3;
    settings.vbr = c.vbr;
    settings.jointStereo = c.jointStereo;
    settings.bitrate = c.bitrate;
    PN::SetOmitXingHeader(c.omitInfoFrame);
    const std::string path = folder_ / "out.mp3";
    std::string error;
    ASSERT_TRUE(PNTest::ExportToPath("Lame", data, path, settings, PN::MetaData(), &error)) << error;

    const PNTest::SoxInfo info = PNTest::SoxInfoOf(path);
    EXPECT_EQ(info.rate, 44100);
    EXPECT_EQ(info.channels, c.channels);
    const std::string probe =
        PNTest::RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=channel_layout", "-of", "csv=p=0", path})
            .out;
    EXPECT_EQ(probe, std::string(c.mode) + "\n");

    const std::string bytes = PNTest::ReadFile(path);
    const bool hasInfoFrame = bytes.find("Info") < 200 || bytes.find("Xing") < 200;
    EXPECT_EQ(hasInfoFrame, !c.omitInfoFrame);

    const std::vector<float> decoded = PNTest::DecodeWithFFmpeg(path);
    const PN::SampleTime decodedFrames = PN::SampleTime(decoded.size()) / c.channels;
    if (c.omitInfoFrame) {
        EXPECT_EQ(decodedFrames % 1152, 0);
        EXPECT_GT(decodedFrames, frames);
        return;
    }
    ASSERT_EQ(decodedFrames, frames);
    double squares = 0;
    for (PN::SampleTime f = 0; f < frames; ++f)
        for (int ch = 0; ch < c.channels; ++ch) {
            const double d = decoded[size_t(f * c.channels + ch)] - data->Channel(ch)[size_t(f)];
            squares += d * d;
        }
    // A coding error of about -35 dB: the sound, not noise or a shifted copy.
    EXPECT_LT(std::sqrt(squares / double(frames * c.channels)), 0.03) << "rms difference from the source";
}

INSTANTIATE_TEST_SUITE_P(Settings, LameExport, testing::ValuesIn(kExportCases),
                         PNTest::CaseName());

// Through the sample exporter the ID3 tag comes in front; the LAME frame
// still gives the exact length when the file is read back.
TEST(LameExportFile, TaggedExportReadsBackExactly)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    FormatSettings settings;
    settings.fileType = FormatSettings::FileType::mp3;
    settings.vbr = true;
    PN::MetaData tags;
    tags.SetTitle("Harbour at Dawn");
    ASSERT_TRUE(PN::ExportSound(Sweep(2, 30001), folder / "out.mp3", settings, tags, false, {}, nullptr));
    PN::ImportedFormat format;
    PN::SoundDataPtr back = PN::ReadSoundFile(folder / "out.mp3", format);
    EXPECT_EQ(back->MaxFrameCount(), 30001);
    EXPECT_EQ(format.metadata.Title(), "Harbour at Dawn");
    EXPECT_TRUE(format.vbr);
}

TEST(LameExportFile, RefusalsAndCancelling)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    FormatSettings settings;
    settings.fileType = FormatSettings::FileType::mp3;
    try {
        PN::ExportSound(MemoryData::Ramp(3, 100), folder / "three.mp3", settings, PN::MetaData(), false, {}, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "MP3 files can only contain one or two channels, but this document has 3. Convert it "
                               "to mono or stereo before saving it as MP3.");
    }
    int calls = 0;
    try {
        PN::ExportSound(Sweep(2, 20000), folder / "cancelled.mp3", settings, PN::MetaData(), false,
                        [&](double) { return ++calls < 2; }, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cancelled");
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

// Samples that are not finite are reported and sent to the encoder as
// silence: the rest of the sound survives.
TEST(LameExportFile, NonFiniteSamplesBecomeSilence)
{
    PN::RegisterFileFormats();
    std::vector<float> buffer = {0.5f, NAN, INFINITY, -INFINITY, 0.25f, NAN};
    int reports = 0;
    PN::SetAssertionHandler([&](const PN::AssertionContext&) { ++reports; });
    EXPECT_EQ(PN::SilenceInfiniteOrNan(buffer, 5), 3u);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(buffer[0], 0.5f);
    EXPECT_EQ(buffer[1], 0.0f);
    EXPECT_EQ(buffer[3], 0.0f);
    EXPECT_TRUE(std::isnan(buffer[5])) << "beyond the count";

    PNTest::ScratchFolder folder;
    auto data = Sweep(2, 44100);
    std::vector<std::vector<float>> channels = {data->Channel(0), data->Channel(1)};
    for (PN::SampleTime f = 10000; f < 10100; ++f)
        channels[0][size_t(f)] = NAN;
    FormatSettings settings;
    settings.fileType = FormatSettings::FileType::mp3;
    std::string error;
    ASSERT_TRUE(PNTest::ExportToPath("Lame", std::make_shared<MemoryData>(44100, channels), folder / "out.mp3",
                                     settings, PN::MetaData(), &error));
    PN::SetAssertionHandler({});
    EXPECT_GE(reports, 2);
    const std::vector<float> decoded = PNTest::DecodeWithFFmpeg(folder / "out.mp3");
    ASSERT_EQ(decoded.size(), 2 * 44100u);
    double late = 0;
    for (size_t f = 30000; f < 31000; ++f)
        late = std::max(late, std::fabs(double(decoded[2 * f])));
    EXPECT_GT(late, 0.3) << "the left channel is still sound well after the bad samples";
    EXPECT_TRUE(std::all_of(decoded.begin(), decoded.end(), [](float v) { return std::isfinite(v); }));
}

TEST(LameExportFile, SchemeSetsTheFlag)
{
    EXPECT_EQ(PNTest::EvalWithPrimitives("(set-omit-xing-header #t)", &PN::RegisterFileFormatsSchemeProcedures),
              "#<unspecified>");
    EXPECT_TRUE(PN::OmitXingHeader());
    PNTest::EvalWithPrimitives("(set-omit-xing-header #f)", &PN::RegisterFileFormatsSchemeProcedures);
    EXPECT_FALSE(PN::OmitXingHeader());
}

} // namespace
