// Exports through the registry's libsndfile format, checked with sox,
// ffprobe and sndfile-info; and what a failed export leaves behind.

#include "FileFormats/RegisterFileFormats.h"
#include "FileFormats/SndFileFormat.h"
#include "FileFormats/support/FormatOracles.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using PN::FormatSettings;
using PN::SampleTest::MemoryData;
using Codec = FormatSettings::Codec;
using FileType = FormatSettings::FileType;

namespace {

constexpr double kSndFileRate = 44100;
// One frame more than half a second at 44100 Hz. The odd count makes mono u-law data 22051 bytes
// and mono 24-bit data 66153 bytes, so those WAV and AIFF files need a pad byte after the sample
// data.
constexpr PN::SampleTime kSndFileFrames = 22051;

// Channel c plays 440 + 110 * c Hz, from 440 Hz in channel 0 to 990 Hz in channel 5, so swapped
// channels no longer match their source. The peak of 0.5 stays clear of clipping.
std::shared_ptr<MemoryData> SndFileSine(int channels, PN::SampleTime frames = kSndFileFrames, double rate = kSndFileRate)
{
    std::vector<std::vector<float>> samples(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (PN::SampleTime f = 0; f < frames; ++f)
            samples[size_t(c)].push_back(
                0.5f * static_cast<float>(std::sin(2 * M_PI * (440.0 + 110 * c) * double(f) / rate)));
    return std::make_shared<MemoryData>(rate, std::move(samples));
}

// Both markers have to lie within the 22051 frames of the default sine. The tests repeat these
// texts and positions as literals, so a change here has to be made there too.
PN::MetaData SndFileTagged()
{
    PN::MetaData metadata;
    metadata.SetTitle("Harbour at Dawn");
    metadata.SetArtist("The Gulls");
    metadata.SetMarkers(PN::Markers({PN::Marker(1000, "Intro"), PN::Marker(15000, "Verse")}, false));
    return metadata;
}

FormatSettings SndFileSettings(FileType type, Codec codec = Codec::none, int bitDepth = 16, bool floatingPoint = false)
{
    FormatSettings settings;
    settings.fileType = type;
    settings.codec = codec;
    settings.bitDepth = bitDepth;
    settings.floatingPoint = floatingPoint;
    return settings;
}

// What an export leaves in a folder besides the destination.
std::vector<std::string> Leftovers(const std::string& folder, const std::string& destination)
{
    // Entries are compared by path text, so the destination has to be spelled as the folder path
    // joined with the file name, or it would count as its own leftover. Subfolders are listed but
    // not entered.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().string() != destination)
            names.push_back(entry.path().filename().string());
    return names;
}

// A false flag for tags or markers means that the test claims nothing about them, not that they
// have to be absent.
struct SndFileExportCase {
    const char* name;
    FormatSettings settings;
    const char* extension;
    int channels;
    // The container sits above the low 16 bits and the sample encoding within them: 0x010002 is
    // WAV (0x010000) with 16-bit PCM (0x0002).
    int formatCode; // as sndfile-info reports it
    bool tags;      // title and artist for ffprobe
    bool markers;   // for sndfile-info
    // ADPCM files end with a whole block, which sox and libsndfile count in full.
    PN::SampleTime blockSlack = 0;
};

// GoogleTest finds this through argument-dependent lookup and names the row in failure messages;
// otherwise it would dump the bytes of the struct.
void PrintTo(const SndFileExportCase& c, std::ostream* out)
{
    *out << c.name;
}

const SndFileExportCase kExports[] = {
    {"WAV 8-bit", SndFileSettings(FileType::wave, Codec::none, 8), "wav", 2, 0x010005, true, true},
    {"WAV 16-bit", SndFileSettings(FileType::wave), "wav", 2, 0x010002, true, true},
    // Integers wider than 16 bits and more than two channels take the
    // extensible form, which libsndfile reports as its own major type.
    {"WAV 24-bit", SndFileSettings(FileType::wave, Codec::none, 24), "wav", 2, 0x130003, true, true},
    {"WAV 32-bit", SndFileSettings(FileType::wave, Codec::none, 32), "wav", 1, 0x130004, true, true},
    {"WAV 16-bit 5.1", SndFileSettings(FileType::wave), "wav", 6, 0x130002, true, true},
    {"WAV float", SndFileSettings(FileType::wave, Codec::none, 32, true), "wav", 2, 0x010006, true, true},
    {"WAV A-law", SndFileSettings(FileType::wave, Codec::a_law), "wav", 2, 0x010011, true, true},
    {"WAV u-law", SndFileSettings(FileType::wave, Codec::u_law), "wav", 1, 0x010010, true, true},
    {"WAV IMA ADPCM", SndFileSettings(FileType::wave, Codec::ima4), "wav", 2, 0x010012, true, true, 2048},
    {"WAV MS ADPCM", SndFileSettings(FileType::wave, Codec::ms_adpcm), "wav", 2, 0x010013, true, true, 2048},
    // An RF64 file that stays below 4 GiB is made RIFF again by the metadata
    // writer; its "fmt " stays the extensible form libsndfile wrote.
    {"RF64", SndFileSettings(FileType::rf64), "wav", 2, 0x130002, true, true},
    {"Wave64", SndFileSettings(FileType::wave64, Codec::none, 24), "w64", 2, 0x0B0003, false, false},
    {"VOX", SndFileSettings(FileType::vox, Codec::a_law), "vox", 1, 0x040021, false, false},
    {"AIFF 16-bit", SndFileSettings(FileType::aiff), "aiff", 2, 0x020002, true, true},
    {"AIFF 24-bit", SndFileSettings(FileType::aiff, Codec::none, 24), "aif", 1, 0x020003, true, true},
    {"AIFC float", SndFileSettings(FileType::aifc, Codec::none, 32, true), "aifc", 2, 0x020006, true, true},
    {"AU 16-bit", SndFileSettings(FileType::au), "au", 2, 0x030002, false, false},
    {"AU A-law", SndFileSettings(FileType::au, Codec::a_law), "snd", 1, 0x030011, false, false},
    {"CAF 16-bit", SndFileSettings(FileType::caf), "caf", 2, 0x180002, true, false},
    {"CAF float", SndFileSettings(FileType::caf, Codec::none, 32, true), "caf", 2, 0x180006, true, false},
};

class SndFileExport : public testing::TestWithParam<SndFileExportCase> {
protected:
    // Exporters come from the registry, so registration has to precede the export. It runs again
    // for each row and has to bear the repetition.
    void SetUp() override { PN::RegisterFileFormats(); }
    // GoogleTest builds a new fixture for each row, so the rows that all write out.wav don't meet
    // in one folder.
    PNTest::ScratchFolder folder_;
};

// Sox and sndfile-info each have to confirm the frame count, ffprobe supplies the tags, and
// sndfile-info the format code and markers. A failed export ends the test at once, as the tools
// would have nothing to read; most later mismatches are collected.
TEST_P(SndFileExport, OutsideToolsReadWhatWasWritten)
{
    const SndFileExportCase& c = GetParam();
    const std::string path = folder_ / (std::string("out.") + c.extension);
    std::string errors;
    ASSERT_TRUE(PN::ExportSound(SndFileSine(c.channels), path, c.settings, SndFileTagged(), true, {}, &errors)) << errors;
    EXPECT_TRUE(Leftovers(folder_.Path(), path).empty());

    const bool vox = c.settings.fileType == FileType::vox;
    // VOX is expected at 8000 Hz, so its length shrinks with the rate. Multiplying first matters
    // in integers: 22051 * 8000 / 44100 gives 4000, while 8000 / 44100 alone is 0.
    const PN::SampleTime frames = vox ? kSndFileFrames * 8000 / PN::SampleTime(kSndFileRate) : kSndFileFrames; // truncated
    const PNTest::SoxInfo sox = PNTest::SoxInfoOf(path);
    EXPECT_EQ(sox.rate, vox ? 8000 : int(kSndFileRate));
    EXPECT_EQ(sox.channels, c.channels);
    EXPECT_GE(sox.samples, frames);
    // With a slack of 0 the two bounds demand the exact count. With 2048 they accept 22051 to
    // 24099 frames, so padding at the end passes but lost frames don't.
    EXPECT_LE(sox.samples, frames + c.blockSlack);

    const std::string report = PNTest::SndfileInfo(path);
    EXPECT_EQ(PNTest::SndfileFormatCode(report), c.formatCode) << report;
    EXPECT_GE(PNTest::SndfileFrames(report), frames);
    EXPECT_LE(PNTest::SndfileFrames(report), frames + c.blockSlack);

    const auto tags = PNTest::FFprobeTags(path);
    if (c.tags) {
        // A missing tag is compared as an empty string and fails here, where at() alone would
        // throw.
        EXPECT_EQ(tags.count("title") ? tags.at("title") : "", "Harbour at Dawn");
        EXPECT_EQ(tags.count("artist") ? tags.at("artist") : "", "The Gulls");
    }
    if (c.markers) {
        const auto markers = PNTest::SndfileMarkers(report);
        // Stops before the indexing below, which would run past the end if a marker were lost.
        ASSERT_EQ(markers.size(), 2u) << report;
        EXPECT_EQ(markers[0].first, 1000);
        EXPECT_EQ(markers[1].first, 15000);
        EXPECT_EQ(markers[0].second, "Intro");
        EXPECT_EQ(markers[1].second, "Verse");
    }
}

// GoogleTest wants parameter names that are unique and made of letters, digits and underscores, so
// "AU A-law" becomes AU_A_law. Two rows that differ only in spaces or punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Types, SndFileExport, testing::ValuesIn(kExports), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// libsndfile writes Wave64 with the plain format whatever the channels: the
// metadata writer gives it the extensible one where WAV takes it, with the
// document's speakers, and the samples stay as they were.
TEST(SndFileExportW64, TheFormatNamesTheSpeakersWhereWAVWould)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    struct Case {
        const char* name;
        int channels, bits;
        // One bit per speaker: 0x60F is 0x00F for front left, front right, centre and low
        // frequency plus 0x600 for the side pair. 0x3F has the back pair, 0x030, instead of the
        // sides.
        uint32_t mask; // the document's; 0 for none
        const char* format; // as sndfile-info names it
        const char* channelMask;
        const char* layout; // as ffprobe names it (which guesses none for the plain form)
    } cases[] = {
        {"5.1 with side speakers", 6, 16, 0x60F, "WAVE_FORMAT_EXTENSIBLE", "0x60F", "5.1(side)"},
        {"5.1 named by nobody", 6, 16, 0, "WAVE_FORMAT_EXTENSIBLE", "0x3F", "5.1"},
        {"24-bit stereo", 2, 24, 0, "WAVE_FORMAT_EXTENSIBLE", "0x3", "stereo"},
        {"16-bit stereo stays plain", 2, 16, 0, "WAVE_FORMAT_PCM", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / (std::string(c.name) + ".w64");
        PN::MetaData metadata = SndFileTagged();
        // Without a mask the document names no speakers, so the 0x3F and 0x3 expected above have
        // to follow from the channel count alone.
        if (c.mask != 0)
            metadata.SetSpeakerLayout({c.channels, c.mask});
        const auto data = SndFileSine(c.channels);
        std::string errors;
        ASSERT_TRUE(PN::ExportSound(data, path, SndFileSettings(FileType::wave64, Codec::none, c.bits), metadata,
                                    false, {}, &errors))
            << errors;
        const std::string report = PNTest::SndfileInfo(path);
        EXPECT_NE(report.find(std::string("=> ") + c.format), std::string::npos) << report;
        if (c.channelMask) {
            // The trailing space ends the number: without it, a search for 0x3 would also accept
            // 0x3F.
            EXPECT_NE(report.find(std::string("Channel Mask  : ") + c.channelMask + " "), std::string::npos) << report;
        }
        EXPECT_EQ(PNTest::SndfileFrames(report), kSndFileFrames);
        // These options make ffprobe print the bare value and a newline, which is why the
        // comparison below adds one.
        const std::string probed = PNTest::RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=channel_layout",
                                                    "-of", "default=nw=1:nk=1", path})
                                       .out;
        if (c.layout) {
            EXPECT_EQ(probed, std::string(c.layout) + "\n");
        }
        const std::vector<float> decoded = PNTest::DecodeWithFFmpeg(path);
        // The decoded samples are interleaved, 22051 * 6 = 132306 floats for 5.1. The size has to
        // hold before the loop indexes both arrays together.
        ASSERT_EQ(decoded.size(), size_t(kSndFileFrames) * size_t(c.channels));
        // One quantisation step at the file's depth is the tolerance. Data shifted by a frame or a
        // channel would miss it by far, as the tones differ between channels.
        const float step = c.bits == 16 ? 1.0f / 32768 : 1.0f / 8388608;
        std::vector<float> block(size_t(kSndFileFrames) * size_t(c.channels));
        data->GetSamples(block.data(), 0, int(kSndFileFrames));
        float worst = 0;
        for (size_t i = 0; i < block.size(); ++i)
            worst = std::max(worst, std::abs(decoded[i] - block[i]));
        EXPECT_LE(worst, step) << "the samples moved";
    }
}

} // namespace

namespace {

// Each test starts with a file already at the destination and ends by proving that a failed export
// changed neither that file nor the folder around it.
class SndFileExportFailure : public testing::Test {
protected:
    void SetUp() override
    {
        PN::RegisterFileFormats();
        PNTest::WriteFile(destination_, existing_);
    }

    // The destination as it was, and nothing else in its folder.
    void ExpectUntouched()
    {
        EXPECT_EQ(PNTest::ReadFile(destination_), existing_);
        EXPECT_TRUE(Leftovers(folder_.Path(), destination_).empty());
    }

    PNTest::ScratchFolder folder_;
    // Members are initialised in the order of their declaration, so folder_ has to stay above this
    // path, which is built from it.
    const std::string destination_ = folder_ / "song.wav";
    const std::string existing_ = std::string(5000, 'x') + "the sound the user had";
};

// The format is called by name, so the refusal and its text come from it alone and not from
// another exporter. The path differs from the fixture's existing file, so finding it afterwards
// would prove that a file was made too early.
TEST_F(SndFileExportFailure, FormsLibsndfileCannotWriteAreRefusedBeforeAFileIsMade)
{
    struct Case {
        const char* name;
        FormatSettings settings;
        const char* reason;
    } cases[] = {
        {"Sound Designer II", SndFileSettings(FileType::sd2), "Unsupported format."},
        {"MP3 through libsndfile", SndFileSettings(FileType::mp3), "Unsupported format."},
        {"Vorbis in a WAV file", SndFileSettings(FileType::wave, Codec::vorbis), "Unsupported codec."},
        {"no bits", SndFileSettings(FileType::aiff, Codec::none, 0), "Unsupported codec."},
    };
    for (const Case& c : cases) {
        const std::string path = folder_ / "new.snd";
        // Text already in the string has to survive: the new message is appended after a line
        // break, with the format's name in front.
        std::string errors = "earlier line";
        EXPECT_FALSE(PN::ExportWithFileFormat("SndFile", SndFileSine(1), path, PN::ExportTarget{-1, path}, c.settings, PN::MetaData(), {}, &errors))
            << c.name;
        EXPECT_EQ(errors, std::string("earlier line\nSndFile: ") + c.reason) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
}

TEST_F(SndFileExportFailure, ReadOnlyFolderKeepsTheExistingFile)
{
    // Without write permission no entry can be added to the folder or replaced in it, yet it can
    // still be searched, even by another user.
    ASSERT_EQ(chmod(folder_.Path().c_str(), 0555), 0);
    std::string errors;
    // Dropping privileges can't be undone, so it happens in a child process whose exit status
    // carries the outcome. The group goes first, because a process that has given up the
    // super-user's id may no longer change its group.
    const int status = PNTest::RunInChild([&] {
        // The super-user writes anywhere: become nobody for the export.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 3;
        std::string text;
        if (PN::ExportSound(SndFileSine(2), destination_, SndFileSettings(FileType::wave), SndFileTagged(), true, {}, &text))
            return 1;
        // Refused before any exporter runs: no temporary file can be claimed.
        return text.find("Couldn't create a temporary file beside '" + destination_ + "': Permission denied") == 0
                   ? 0
                   : 2;
    });
    // Write permission comes back before the checks, whatever the child returned, so that the
    // scratch folder can be emptied again.
    chmod(folder_.Path().c_str(), 0700);
    EXPECT_EQ(status, 0) << "1: the export succeeded, 2: another message, 3: could not drop privileges";
    ExpectUntouched();
}

TEST_F(SndFileExportFailure, FullDiskKeepsTheExistingFile)
{
    const int status = PNTest::RunInChild([&] {
        // A file-size limit stands in for a full disk: writes past it fail.
        signal(SIGXFSZ, SIG_IGN);
        // The sound needs 22051 * 2 * 2 = 88204 bytes, well past this limit, so the export fails
        // midway. With SIGXFSZ ignored the write returns EFBIG instead of killing the process. The
        // limit holds for the whole process, hence the child.
        rlimit limit{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string text;
        if (PN::ExportSound(SndFileSine(2), destination_, SndFileSettings(FileType::wave), SndFileTagged(), true, {}, &text))
            return 1;
        return text.find("SndFile: System error : File too large") == 0 ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: the export succeeded, 2: another message";
    ExpectUntouched();
}

TEST_F(SndFileExportFailure, CancelledExportLeavesNothing)
{
    int calls = 0;
    std::string errors;
    // The callback agrees to calls 1 and 2 and refuses from call 3 on. Call 1 precedes the
    // exporter, 2 and 3 follow its first two blocks, and 4 comes before another exporter, so the
    // sound has to span at least two blocks.
    EXPECT_FALSE(PN::ExportSound(SndFileSine(2), destination_, SndFileSettings(FileType::wave), SndFileTagged(), true,
                                 [&](double) { return ++calls < 3; }, &errors));
    // Asked once before the exporter starts, then after each block; after the
    // refusal once more, before a further exporter would be tried.
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(errors, "SndFile: An unspecified error occurred.") << "no other exporter was tried";
    ExpectUntouched();
}

TEST(SndFileExportSamples, FloatsBeyondFullScaleClip)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    auto loud = std::make_shared<MemoryData>(kSndFileRate, std::vector<std::vector<float>>{{1.7f, -1.7f, 0.5f, -0.25f}});
    const std::string wav = folder / "loud.wav";
    ASSERT_TRUE(PN::ExportSound(loud, wav, SndFileSettings(FileType::wave), PN::MetaData(), true, {}, nullptr));
    // Sox writes headerless 16-bit samples to standard output, so four mono samples make exactly 8
    // bytes.
    const std::string raw = PNTest::RunTool({"sox", wav, "-t", "s16", "-"}).out;
    ASSERT_EQ(raw.size(), 8u);
    int16_t samples[4];
    std::memcpy(samples, raw.data(), sizeof samples);
    // Full scale is 32768 steps, so 0.5 becomes 16384 and -0.25 becomes -8192. Unclipped, 1.7
    // would be about 55706 and wrap to -9830 in 16 bits.
    EXPECT_EQ(samples[0], 32767);
    EXPECT_EQ(samples[1], -32768);
    EXPECT_EQ(samples[2], 16384);
    EXPECT_EQ(samples[3], -8192);
}

// The library's own float path, clipping on, is the oracle: integer PCM
// that an export converts itself holds the same samples, for values at and
// past full scale, halfway between two steps, tiny and infinite.
std::vector<int32_t> SamplesAsWritten(const std::string& path)
{
    // For reading, libsndfile expects the format field to be zero and fills in the rest from the
    // header.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<int32_t> samples(static_cast<size_t>(info.frames * info.channels));
    // Samples come back scaled to the full 32 bits, so one 16-bit step reads as 65536. That lets
    // one comparison serve all three depths.
    sf_readf_int(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

TEST(SndFileExportSamples, IntegerPCMIsWhatTheLibraryWritesFromFloats)
{
    PN::RegisterFileFormats();
    PNTest::ScratchFolder folder;
    std::vector<float> values{0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, INFINITY, -INFINITY, NAN, 1e-30f, -1e-30f,
                              0.99999994f, -0.99999994f, 1.0000001f, -1.0000001f};
    // Ties show which rounding rule is in use: 2.5 steps, at k = 2, become 2 when rounded to even
    // but 3 when rounded away from zero.
    for (int k = -4; k <= 4; ++k) {
        values.push_back((k + 0.5f) / 32768.0f); // halfway between two 16-bit steps
        values.push_back((k + 0.5f) / 8388608.0f); // and two 24-bit ones
        values.push_back((k + 0.5f) / 2147483648.0f);
    }
    // The fixed seed gives the same values on every run, so a reported sample index can be
    // reproduced. Unsigned overflow wraps by definition.
    uint32_t state = 2024;
    while (values.size() < 20001) {
        state = state * 1664525u + 1013904223u;
        // The 32-bit range over 1.6e9 spans about -1.34 to 1.34, so roughly a quarter of these
        // values lie beyond full scale and exercise clipping.
        values.push_back(static_cast<float>(static_cast<int32_t>(state)) / 1.6e9f);
    }
    const auto data = MemoryData::FromInterleaved(values, 1, kSndFileRate);
    for (const int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        const std::string ours = folder / "ours.wav", library = folder / "library.wav";
        ASSERT_TRUE(PN::ExportSound(data, ours, SndFileSettings(FileType::wave, Codec::none, bits), PN::MetaData(),
                                    true, {}, nullptr));
        SF_INFO info{};
        info.samplerate = static_cast<int>(kSndFileRate);
        info.channels = 1;
        // This is the plain WAV form even at 24 and 32 bits, where the export uses the extensible
        // one. Only samples are compared, so the headers may differ.
        info.format = SF_FORMAT_WAV | (bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32);
        SNDFILE* file = sf_open(library.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // Has to be set before the write; otherwise values beyond full scale may wrap around. The
        // setting travels in the size argument, so the data pointer is null.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        ASSERT_EQ(sf_writef_float(file, values.data(), static_cast<sf_count_t>(values.size())),
                  static_cast<sf_count_t>(values.size()));
        // Closing completes the header and flushes the data, so it has to come before the file is
        // read back.
        sf_close(file);
        const std::vector<int32_t> expected = SamplesAsWritten(library), written = SamplesAsWritten(ours);
        // A file that can't be opened yields an empty vector, which these size checks catch before
        // the loop indexes it.
        ASSERT_EQ(written.size(), values.size());
        ASSERT_EQ(expected.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            // NaN has no integer form: silence, as in a FLAC export, where
            // the library writes a full-scale negative sample.
            const int32_t wanted = std::isnan(values[i]) ? 0 : expected[i];
            ASSERT_EQ(written[i], wanted) << "sample " << i << ", " << values[i];
        }
    }
}

} // namespace
