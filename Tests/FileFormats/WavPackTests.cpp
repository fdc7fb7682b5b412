// WavPack files made by the wavpack tools decode like their source; exports
// verify with wvunpack and carry their tags; tags written by the tools read back.

#include "FileFormats/RegisterFileFormats.h"
#include "FileFormats/WavPackFormat.h"
#include "FileFormats/support/FormatOracles.h"
#include "FileFormats/support/SampleComparison.h"
#include "MetaData/MetaDataImplAPE.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

using PN::FormatSettings;
using PN::SampleTest::MemoryData;

namespace {

// One row drives the whole chain: sox writes a WAV in the given sample format, wavpack encodes it
// with the given options, and the reader must report the expected properties and samples.
struct WavPackDecodeCase {
    const char* name;
    std::vector<std::string> sox;     // the source WAV's sample format
    int channels;
    std::vector<std::string> wavpack; // encoder options
    // What the reader must report in ImportedFormat. No tool is given this number, so it has to be
    // kept in step by hand with the -b value in `sox`; the same goes for floatingPoint and the -e
    // option.
    int bitDepth;
    bool floatingPoint;
    bool lossless; // else compared with ffmpeg's decoding of the .wv
};

// The two hybrid rows share -b3 and differ in -c. That option is what lets the first be compared
// with the source WAV, while the second has to be compared with another decoder's output.
const WavPackDecodeCase kWavPackDecodeCases[] = {
    {"16-bit stereo", {"-b", "16"}, 2, {}, 16, false, true},
    {"8-bit mono", {"-b", "8"}, 1, {"-h"}, 8, false, true},
    {"24-bit six channels", {"-b", "24"}, 6, {"-f"}, 24, false, true},
    {"float", {"-b", "32", "-e", "floating-point"}, 2, {}, 32, true, true},
    // Hybrid: the .wvc beside the file makes it lossless again.
    {"hybrid with correction file", {"-b", "16"}, 2, {"-b3", "-c"}, 16, false, true},
    {"hybrid lossy", {"-b", "16"}, 2, {"-b3"}, 16, false, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const WavPackDecodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class WavPackDecode : public testing::TestWithParam<WavPackDecodeCase> {
protected:
    // Runs before each case, so the registration is repeated when several cases share one process.
    void SetUp() override { PN::RegisterFileFormats(); }
    // GoogleTest builds a new fixture object for each case, so each case has a folder object of
    // its own although all of them use the names in.wav and in.wv.
    PNTest::ScratchFolder folder_;
};

TEST_P(WavPackDecode, MatchesTheSource)
{
    const WavPackDecodeCase& c = GetParam();
    const std::string wav = folder_ / "in.wav", wv = folder_ / "in.wv";
    // sox applies format options to the file named after them, so the row's options have to come
    // before in.wav. -D turns dithering off, which would otherwise add noise to the samples. The
    // effects follow the output name; 0.6 s at 44100 Hz gives 26460 frames.
    std::vector<std::string> sox = {"sox", "-D", "-n", "-r", "44100", "-c", std::to_string(c.channels)};
    sox.insert(sox.end(), c.sox.begin(), c.sox.end());
    sox.insert(sox.end(), {wav, "synth", "0.6", "sine", "100-9000", "sine", "1234", "gain", "-1"});
    ASSERT_EQ(PNTest::MakeFixture(sox), "");
    std::vector<std::string> wavpack = {"wavpack", "-q", "-y"};
    wavpack.insert(wavpack.end(), c.wavpack.begin(), c.wavpack.end());
    // With -c the tool also writes a correction file. The reader is handed just the path of in.wv,
    // so it has to find that second file by itself.
    wavpack.insert(wavpack.end(), {wav, "-o", wv});
    ASSERT_EQ(PNTest::MakeFixture(wavpack), "");

    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::ReadSoundFile(wv, format);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ChannelCount(), c.channels);
    EXPECT_EQ(data->FrameRate(), 44100);
    EXPECT_EQ(format.bitDepth, c.bitDepth);
    EXPECT_EQ(format.floatingPoint, c.floatingPoint);
    // No tag was written here, yet the metadata must already be the APE kind. The tag tests below
    // rely on this when they static_cast Impl() without a check.
    EXPECT_TRUE(dynamic_cast<const PN::MetaDataImplAPE*>(&format.metadata.Impl()));

    // For lossless rows the reference is the source WAV, so no WavPack decoder has a part in it. A
    // lossy file differs from its source by design, so there ffmpeg decodes the same .wv instead.
    const std::vector<float> theirs = PNTest::DecodeWithFFmpeg(c.lossless ? wav : wv);
    // Stops here when there is no reference, because the seek check below forms an iterator far
    // into this vector.
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(PNTest::CompareSamples(PNTest::ReadAllFrames(*data), theirs, 0, folder_, "decode"), "");

    // Seeking back lands on the same frames.
    const size_t channels = size_t(c.channels);
    // GetSamples counts frames while the buffer holds interleaved samples, so 100 frames of six
    // channels need 600 floats.
    std::vector<float> some(100 * channels);
    // ReadAllFrames has already read to the end, which makes this a backward seek. Frames 20000 to
    // 20099 lie inside the 26460 that were made.
    ASSERT_EQ(data->GetSamples(some.data(), 20000, 100), 100);
    // The reference is interleaved too, so frame 20000 of a stereo file starts at sample 40000.
    // The floats must be exactly equal.
    EXPECT_TRUE(std::equal(some.begin(), some.end(), theirs.begin() + long(20000 * channels)));
}

INSTANTIATE_TEST_SUITE_P(Tools, WavPackDecode, testing::ValuesIn(kWavPackDecodeCases), PNTest::CaseName());

// Tags written by wavpack -w and by wvtag read back; a value holding a zero
// byte is cut there.
TEST(WavPackTags, ToolTagsReadBack)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    const std::string wav = folder / "in.wav", wv = folder / "in.wv";
    ASSERT_EQ(
        PNTest::MakeFixture({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "0.1", "sine", "440"}),
        "");
    ASSERT_EQ(PNTest::MakeFixture({"wavpack", "-q", "-y", "-w", "Title=Harbour at Dawn", "-w", "ARTIST=The Gulls", "-w",
                                   "Track=3/10", "-w", "Mood=calm", wav, "-o", wv}),
              "");
    // wvtag edits the tag of the finished file without encoding again. The items wavpack stored
    // must still be there beside the two added now.
    ASSERT_EQ(PNTest::MakeFixture({"wvtag", "-q", "-y", "-w", "Year=1999", "-w", "Comment=line one", wv}), "");

    PN::ImportedFormat format;
    ASSERT_TRUE(PN::ReadSoundFile(wv, format));
    const PN::MetaData& tags = format.metadata;
    EXPECT_EQ(tags.Title(), "Harbour at Dawn");
    EXPECT_EQ(tags.Artist(), "The Gulls");
    EXPECT_EQ(tags.Year(), "1999");
    EXPECT_EQ(tags.Comments(), "line one");
    // The single item "3/10" is split at the slash into a track number and a track count.
    EXPECT_EQ(tags.TrackNumber(), 3);
    EXPECT_EQ(tags.TrackCount(), 10);
    // Mood has no accessor of its own, so it is looked up among the raw items. It was stored as
    // "Mood" and is asked for as "mood": the lookup must ignore case.
    EXPECT_EQ(PN::GetTagField(static_cast<const PN::MetaDataImplAPE&>(tags.Impl()).Items(), "mood"), "calm");
}

// The first fields are the export settings and the channel count; the last two are the text
// wvunpack must print for the resulting file, so a tool other than our reader confirms the format.
struct WavPackExportCase {
    const char* name;
    int bitDepth;
    // A request, not a promise: it takes effect at 32 bits. The 24-bit row that sets it expects
    // "24-bit ints".
    bool floatingPoint;
    int compressionLevel;
    int channels;
    const char* source; // wvunpack -ss's "source:" line
    const char* layout; // and its "channels:" line
};

const WavPackExportCase kWavPackExportCases[] = {
    {"16-bit stereo", 16, false, 0, 2, "16-bit ints at 44100 Hz", "2 (stereo)"},
    {"24-bit mono high", 24, false, 1, 1, "24-bit ints at 44100 Hz", "1 (mono)"},
    {"24-bit asking for float writes integers", 24, true, 2, 2, "24-bit ints at 44100 Hz", "2 (stereo)"},
    {"32-bit integer fast", 32, false, 3, 2, "32-bit ints at 44100 Hz", "2 (stereo)"},
    {"32-bit float", 32, true, 0, 2, "32-bit floats at 44100 Hz", "2 (stereo)"},
    {"8-bit six channels", 8, false, 0, 6, "8-bit ints at 44100 Hz", "6 (5.1 surround)"},
};

// Returns the value of a "key:   value" line of wvunpack's report. The leading newline in the
// search ties the key to the start of a line, and the match is case-sensitive. A missing key gives
// an empty string, which the tests below use to check that an item is absent.
std::string ReportLine(const std::string& report, const std::string& key)
{
    const size_t at = report.find("\n" + key + ":");
    if (at == std::string::npos)
        return {};
    // The 2 covers the newline and the colon: for "source" the value is looked for from at + 8,
    // past the padding spaces.
    const size_t start = report.find_first_not_of(' ', at + key.size() + 2);
    // On a last line without a newline, find gives npos; the count is then huge and substr cuts it
    // to the end of the report.
    return report.substr(start, report.find('\n', start) - start);
}

void PrintTo(const WavPackExportCase& c, std::ostream* out)
{
    *out << c.name;
}

class WavPackExport : public testing::TestWithParam<WavPackExportCase> {
protected:
    void SetUp() override { PN::RegisterFileFormats(); }
    PNTest::ScratchFolder folder_;
};

// The edge values go through as WavPack's width allows: +1.0 becomes the
// largest value (not one past it), and values beyond ±1 are clipped.
TEST_P(WavPackExport, VerifiesAndDecodesAsWritten)
{
    const WavPackExportCase& c = GetParam();
    // These fill the first eight frames. Odd channels get them negated, so full scale and
    // overshoot are tried with both signs in the same frame. The last value falls between the
    // steps of the integer formats and so needs rounding.
    const std::vector<float> edges = {0.5f, -1.0f, 1.0f, 1.5f, -0.25f, 0.0f, -1.5f, 0.123456789f};
    std::vector<std::vector<float>> samples(size_t(c.channels));
    // After the edge values each channel gets a sine of its own pitch, so swapped channels would
    // not compare equal.
    for (int ch = 0; ch < c.channels; ++ch)
        for (PN::SampleTime f = 0; f < 5000; ++f)
            samples[size_t(ch)].push_back(f < PN::SampleTime(edges.size())
                                              ? edges[size_t(f)] * (ch % 2 ? -1.0f : 1.0f)
                                              : 0.6f * float(std::sin(double(f) * (0.01 + 0.003 * ch))));
    auto data = std::make_shared<MemoryData>(44100, samples);

    FormatSettings settings;
    settings.fileType = FormatSettings::FileType::wavpack;
    settings.bitDepth = c.bitDepth;
    settings.floatingPoint = c.floatingPoint;
    settings.compressionLevel = c.compressionLevel;
    PN::MetaData metadata;
    metadata.SetTitle("Harbour at Dawn");
    metadata.SetTrackNumber(3);
    metadata.SetTrackCount(10);
    const std::string path = folder_ / "out.wv";
    std::string error;
    ASSERT_TRUE(PNTest::ExportToPath("WavPack", data, path, settings, metadata, &error)) << error;

    // -v makes wvunpack decode the whole file and check it without writing any output; a non-zero
    // exit code means the check failed.
    EXPECT_EQ(PNTest::RunToolQuietly({"wvunpack", "-q", "-v", path}).exitCode, 0) << "wvunpack -v";
    const std::string report = PNTest::RunTool({"wvunpack", "-q", "-ss", path}).out;
    EXPECT_EQ(ReportLine(report, "source"), c.source) << report;
    EXPECT_EQ(ReportLine(report, "channels"), c.layout) << report;
    EXPECT_EQ(ReportLine(report, "title"), "Harbour at Dawn") << report;
    EXPECT_EQ(ReportLine(report, "track"), "3/10") << report;
    // Counts frames, not single values: the six-channel file must report 5000 as well.
    EXPECT_EQ(PNTest::SoxInfoOf(path).samples, 5000);

    // Repeats the exporter's rule that floats are written at 32 bits alone, so that the expected
    // samples below take the matching branch.
    const bool floating = c.bitDepth == 32 && c.floatingPoint;
    // Whole bytes per sample, rounded up: 8 gives 1, 16 gives 2, 24 gives 3 and 32 gives 4.
    const int bytes = (c.bitDepth - 1) / 8 + 1;
    std::vector<float> expected;
    // `samples` is stored per channel, while the reader returns interleaved frames; looping over
    // channels inside frames puts the expected values in that order.
    for (PN::SampleTime f = 0; f < 5000; ++f)
        for (int ch = 0; ch < c.channels; ++ch) {
            const float v = samples[size_t(ch)][size_t(f)];
            // Integers are scaled back by half their range. At 16 bits 0.5 becomes 16384 / 32768 =
            // 0.5, while 1.0 becomes 32767 / 32768, slightly below 1. Floats keep their value
            // apart from the clipping.
            expected.push_back(floating ? std::clamp(v, -1.0f, 1.0f)
                                        : float(PN::WavPackIntegerSample(v, bytes) / std::ldexp(1.0, 8 * bytes - 1)));
        }
    PN::SoundDataPtr back = PN::ReadSoundFile(path);
    EXPECT_EQ(PNTest::CompareSamples(PNTest::ReadAllFrames(*back), expected, 0, folder_, "export"), "");
    // The expected samples come from the exporter's own conversion, so an error in it would cancel
    // out above. These fixed numbers pin it down; they don't depend on the row, so one row runs
    // them.
    if (c.bitDepth == 16) {
        EXPECT_EQ(PN::WavPackIntegerSample(0.5f, 2), 16384);
        EXPECT_EQ(PN::WavPackIntegerSample(-1.0f, 2), -32768);
        EXPECT_EQ(PN::WavPackIntegerSample(1.0f, 2), 32767);
        EXPECT_EQ(PN::WavPackIntegerSample(1.0f, 4), 2147483647);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, WavPackExport, testing::ValuesIn(kWavPackExportCases), PNTest::CaseName());

// Tags read from a WavPack file go back whole, unknown items included.
TEST(WavPackExportTags, ReadTagsRoundTrip)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    const std::string wav = folder / "in.wav", wv = folder / "in.wv", out = folder / "out.wv";
    ASSERT_EQ(
        PNTest::MakeFixture({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "0.1", "sine", "440"}),
        "");
    ASSERT_EQ(PNTest::MakeFixture({"wavpack", "-q", "-y", "-w", "Mood=calm", "-w", "Title=Old", wav, "-o", wv}), "");
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::ReadSoundFile(wv, format);
    PN::MetaData tags = format.metadata;
    // The item read was "Title"; the exporter writes the title under "title". The old item must be
    // replaced, not left beside the new one, which the last two checks tell apart by case.
    tags.SetTitle("New");
    FormatSettings settings;
    settings.fileType = FormatSettings::FileType::wavpack;
    ASSERT_TRUE(PN::ExportSound(data, out, settings, tags, false, {}, nullptr));
    const std::string report = PNTest::RunTool({"wvunpack", "-q", "-ss", out}).out;
    EXPECT_EQ(ReportLine(report, "Mood"), "calm") << report;
    EXPECT_EQ(ReportLine(report, "title"), "New") << report;
    EXPECT_EQ(ReportLine(report, "Title"), "") << report;
}

// Pictures and cue sheets that the wavpack tool embeds: the front cover is
// the artwork (another cover when there is none), the cue sheet's tracks are
// the markers, and an export writes both back as wvunpack and mutagen list
// them, read again at the very same frames; other pictures go back as they
// were, and an artwork removed is gone.
TEST(WavPackExportTags, CoversAndCueSheetsFromTheToolAndBack)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    const std::string wav = folder / "in.wav", front = folder / "front.png", back = folder / "back.png";
    // Three seconds at 8000 Hz are 24000 frames, enough to hold the last marker at 19947.
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "3", "sine", "440"}),
              "");
    // The pictures differ in colour and size so that their files can be told apart. The lavfi
    // colour source never ends, hence the limit of one frame.
    for (const auto& [path, source] : {std::pair{front, "color=c=red:s=32x24"}, std::pair{back, "color=c=blue:s=16x16"}})
        ASSERT_EQ(
            PNTest::MakeFixture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1", path}),
            "");
    // INDEX times are minutes:seconds:frames with 75 frames to the second, so 00:01:00 is sample
    // frame 8000 at this rate. For the third track the index must win over the stale position 5.
    const std::string sheet = "FILE \"x.wav\" WAVE\r\n"
                              "  TRACK 01 AUDIO\r\n    TITLE \"Intro\"\r\n    INDEX 01 00:00:00\r\n"
                              "  TRACK 02 AUDIO\r\n    TITLE \"Verse\"\r\n    INDEX 01 00:01:00\r\n"
                              // A position that no longer fits its index: the sheet was edited since.
                              "  TRACK 03 AUDIO\r\n    TITLE \"Coda\"\r\n    REM SAMPLE_POSITION 5\r\n"
                              "    INDEX 01 00:02:37\r\n";
    PNTest::WriteFile(folder / "sheet.cue", sheet);
    struct Case {
        const char* name;
        std::vector<std::string> items; // wavpack's arguments for the tag items
        // Points at `front` or `back` above, and is used both for the bytes expected and for the
        // size wvunpack reports.
        const std::string* artwork;     // the picture read as the artwork
        bool markers;
        bool removeArtwork;             // before the export
        bool backAfter;                 // the export keeps the back cover
    } const cases[] = {
        {"front cover and cue sheet",
         {"--write-binary-tag", "Cover Art (Front)=@" + front, "-w", "Cuesheet=@" + std::string(folder / "sheet.cue")},
         &front, true, false, false},
        {"back then front", {"--write-binary-tag", "Cover Art (Back)=@" + back, "--write-binary-tag",
                             "Cover Art (Front)=@" + front}, &front, false, false, true},
        {"back then front, artwork removed", {"--write-binary-tag", "Cover Art (Back)=@" + back, "--write-binary-tag",
                                              "Cover Art (Front)=@" + front}, &front, false, true, true},
        // The back cover is the artwork, written as the front cover.
        {"back cover only", {"--write-binary-tag", "Cover Art (Back)=@" + back}, &back, false, false, false},
    };
    // 2 s 37/75 at 8 kHz is 19946.67 frames.
    const std::vector<std::pair<PN::SampleTime, std::string>> expected = {{0, "Intro"}, {8000, "Verse"},
                                                                          {19947, "Coda"}};
    // Every round reuses in.wv and out.wv, so wavpack's -y and the export have to replace the
    // files of the round before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wv = folder / "in.wv", out = folder / "out.wv";
        std::vector<std::string> argv = {"wavpack", "-q", "-y"};
        argv.insert(argv.end(), c.items.begin(), c.items.end());
        argv.insert(argv.end(), {wav, "-o", wv});
        ASSERT_EQ(PNTest::MakeFixture(argv), "");
        PN::ImportedFormat format;
        PN::SoundDataPtr data = PN::ReadSoundFile(wv, format);
        ASSERT_TRUE(data);
        // Compared byte for byte with the PNG file: the picture must pass through without being
        // encoded again.
        EXPECT_EQ(format.metadata.Artwork().Encoded(), PNTest::ReadFile(*c.artwork));
        EXPECT_EQ(format.metadata.Artwork().MimeType(), "image/png");
        std::vector<std::pair<PN::SampleTime, std::string>> markers;
        for (int i = 0; i < format.metadata.Markers().Size(); ++i)
            markers.emplace_back(format.metadata.Markers().At(i).Position(), format.metadata.Markers().At(i).Name());
        EXPECT_EQ(markers, c.markers ? expected : decltype(markers){});

        FormatSettings settings;
        settings.fileType = FormatSettings::FileType::wavpack;
        // A copy, so that format.metadata keeps what was read for the marker comparison at the
        // end.
        PN::MetaData exported = format.metadata;
        if (c.removeArtwork)
            exported.SetArtwork(PN::Image());
        ASSERT_TRUE(PN::ExportSound(data, out, settings, exported, false, {}, nullptr));
        const std::string report = PNTest::RunTool({"wvunpack", "-q", "-ss", out}).out;
        const std::string size = std::to_string(PNTest::ReadFile(*c.artwork).size());
        // In the case with just a back cover, this line must show that picture's size and the back
        // cover line below must be absent: the picture moves to the front item and is not stored
        // twice.
        EXPECT_EQ(ReportLine(report, "Cover Art (Front)"), c.removeArtwork ? "" : size + "-byte binary item (png)")
            << report;
        const std::string backSize = std::to_string(PNTest::ReadFile(back).size());
        EXPECT_EQ(ReportLine(report, "Cover Art (Back)"), c.backAfter ? backSize + "-byte binary item (png)" : "")
            << report;
        const std::string listing = PNTest::RunTool({"mutagen-inspect", out}).out;
        EXPECT_EQ(listing.find("Cuesheet=") != std::string::npos, c.markers) << listing;
        if (c.markers) {
            // The stale position 5 must have been replaced. Frame 19947 is 19947 * 75 / 8000 =
            // 187.003 cue frames, cut to 187 = 2 * 75 + 37, hence 00:02:37.
            for (const char* line : {"TITLE \"Coda\"", "REM SAMPLE_POSITION 19947", "INDEX 01 00:02:37"})
                EXPECT_NE(listing.find(line), std::string::npos) << line << " not in\n" << listing;
        }
        PN::ImportedFormat again;
        ASSERT_TRUE(PN::ReadSoundFile(out, again));
        EXPECT_TRUE(again.metadata.Markers().Equals(format.metadata.Markers()));
        // Removed, the artwork is the back cover that is left.
        EXPECT_EQ(again.metadata.Artwork().Encoded(), PNTest::ReadFile(c.removeArtwork ? back : *c.artwork));
    }
}

// Markers at any frame survive the cue sheet's 1/75 s, names with double
// quotes take single ones, and no markers write no sheet.
TEST(WavPackCueSheet, MarkersGoThroughTheSheetExactly)
{
    // `back` differs from `markers` where the sheet cannot hold a name as given.
    struct Case {
        const char* name;
        std::vector<PN::Marker> markers;
        double rate;
        std::vector<PN::Marker> back;
    } const cases[] = {
        {"odd frames at 44.1 kHz", {{0, "A"}, {1, "B"}, {44099, "C"}, {10000001, "D"}}, 44100,
         {{0, "A"}, {1, "B"}, {44099, "C"}, {10000001, "D"}}},
        {"quoted names", {{96000, "say \"hi\""}}, 96000, {{96000, "say 'hi'"}}},
        {"none", {}, 48000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At 44100 Hz one cue frame spans 588 sample frames, so markers 0 and 1 fall on the same
        // INDEX time. They come back apart because the sheet also carries exact sample positions.
        const std::string sheet = PN::MarkersToCueSheet(PN::Markers(c.markers, false), c.rate);
        EXPECT_EQ(sheet.empty(), c.markers.empty());
        EXPECT_TRUE(PN::CueSheetToMarkers(sheet, c.rate).Equals(PN::Markers(c.back, false))) << sheet;
    }
}

// A zero byte in an item separates two values (APEv2): both read back, as
// two entries of the item's key.
TEST(WavPackExportTags, ZeroByteSeparatesTwoValues)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    // The explicit length 12 (6 + 1 + 5) keeps the zero byte; built from the literal alone, the
    // string would end at "before".
    PN::MetaData tags(PN::MakeMetaDataImplAPE({{"Note", std::string("before\0after", 12)}, {"Title", "t"}}),
                      PN::BextChunk(), PN::SNDMRecords());
    FormatSettings settings;
    settings.fileType = FormatSettings::FileType::wavpack;
    ASSERT_TRUE(PN::ExportSound(MemoryData::Ramp(1, 100), folder / "out.wv", settings, tags, false, {}, nullptr));
    PN::ImportedFormat format;
    ASSERT_TRUE(PN::ReadSoundFile(folder / "out.wv", format));
    // Compares the whole list, order included: both values stand where the single Note item was,
    // ahead of Title.
    EXPECT_EQ(static_cast<const PN::MetaDataImplAPE&>(format.metadata.Impl()).Items(),
              (PN::TagFieldList{{"Note", "before"}, {"Note", "after"}, {"Title", "t"}}));
}

// A cancelled export says no and leaves nothing behind.
TEST(WavPackExportTags, CancelLeavesNoFile)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    FormatSettings settings;
    settings.fileType = FormatSettings::FileType::wavpack;
    int calls = 0;
    // The callback returns true twice and false from the third call on, so the export is under way
    // when it is told to stop. The test needs a sound long enough for three progress calls.
    EXPECT_FALSE(PN::ExportSound(MemoryData::Ramp(2, 20000), folder / "out.wv", settings, PN::MetaData(), false,
                                 [&](double) { return ++calls < 3; }, nullptr));
    // Checks the whole folder and not just out.wv, so a leftover temporary file would fail the
    // test too.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

} // namespace
