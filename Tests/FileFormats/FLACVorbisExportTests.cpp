// FLAC and Ogg Vorbis exports checked by flac, metaflac, ogginfo,
// vorbiscomment and sox; tags written by metaflac and vorbiscomment read back.

#include "FileFormats/FLACFormat.h"
#include "FileFormats/RegisterFileFormats.h"
#include "FileFormats/support/FormatOracles.h"
#include "MetaData/MetaDataImplFLAC.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

using PN::FormatSettings;
using PN::SampleTest::MemoryData;
using FileType = FormatSettings::FileType;

namespace {

// Builds sounds in memory, exports them as FLAC or Ogg Vorbis and has outside tools judge the
// files, then reads them back to compare samples, tags, markers, artwork and chunks. Free helpers
// make the tones, pictures, tags and settings; the fixture registers the formats before a test and
// writes into a scratch folder of its own. The tools run as separate programs, so a test needs
// them installed. Tests check the tool's answer before the reader's where both are asked, so a
// failure tells which side is wrong.
constexpr double kExportRate = 44100;
// An odd count on purpose: 8-bit mono then has an odd number of data bytes, which a RIFF file must
// pad. Frame 22050 is also still inside the sound, so the second marker of FLACVorbisTagged sits
// on the last frame.
constexpr PN::SampleTime kFrames = 22051;

// Channel c is a sine of 440 + 110 * c Hz, so swapped channels would not compare equal. The peak
// of 0.5 stays clear of clipping. With no frames the channels exist but are empty.
std::shared_ptr<MemoryData> FLACVorbisSine(int channels, PN::SampleTime frames = kFrames)
{
    std::vector<std::vector<float>> samples(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (PN::SampleTime f = 0; f < frames; ++f)
            samples[size_t(c)].push_back(
                0.5f * static_cast<float>(std::sin(2 * M_PI * (440.0 + 110 * c) * double(f) / kExportRate)));
    return std::make_shared<MemoryData>(kExportRate, std::move(samples));
}

// Has ffmpeg draw one frame of plain colour, size pixels square. The PNG also stays in the folder
// as "<colour>.png" for callers that need a file; a second call with the same colour overwrites
// it.
std::string PNGBytes(PNTest::ScratchFolder& folder, const char* colour, int size)
{
    const std::string path = folder / (std::string(colour) + ".png");
    EXPECT_EQ(PNTest::MakeFixture({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "color=c=" + std::string(colour) + ":s=" + std::to_string(size) + "x" +
                                       std::to_string(size),
                                   "-frames:v", "1", path}), "");
    return PNTest::ReadFile(path);
}

// Both markers fall on whole milliseconds, because chapter tags carry no finer time: 11025 / 44100
// is 0.250 s and 22050 / 44100 is 0.500 s. The tests compare against these literal values, so a
// change here must be made there too.
PN::MetaData FLACVorbisTagged(PNTest::ScratchFolder& folder)
{
    PN::MetaData metadata;
    metadata.SetTitle("Harbour at Dawn");
    metadata.SetArtist("The Gulls");
    metadata.SetTrackNumber(3);
    metadata.SetMarkers(PN::Markers({PN::Marker(11025, "Intro"), PN::Marker(22050, "Verse")}, false));
    PN::BextChunk bext;
    bext.SetTimeReference(123456);
    // The description is the first field of a bext chunk, so its 15 characters go over the start
    // of the body and leave the time reference set before them untouched.
    std::string body = bext.Data();
    std::memcpy(body.data(), "Field recording", 15);
    metadata.SetBext(PN::BextChunk(body));
    metadata.SetArtwork(PN::Image("image/png", PNGBytes(folder, "red", 8)));
    return metadata;
}

// Level 5 matters to FLAC, the quality to Vorbis. The bit rate and keepForeignMetadata stay at
// their defaults: the managed Vorbis case expects 128 kbit/s from that, and the WAV round trip
// expects the chunks to be kept.
FormatSettings Settings(FileType type, int bitDepth = 16)
{
    FormatSettings settings;
    settings.fileType = type;
    settings.bitDepth = bitDepth;
    settings.compressionLevel = 5;
    settings.vbr = true;
    settings.vbrQuality = 4;
    return settings;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The search goes on one character after each hit, so overlapping matches count as well.
int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Reads from the highest byte down, so bytes 2C 01 00 00 give 300. The cast to unsigned char keeps
// a byte of 0x80 or more from being sign-extended over the others. Four bytes must be present at
// the offset.
uint32_t LE32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + size_t(i)]);
    return value;
}

// Interleaved integers of the FLAC file as flac decodes it (ffmpeg 5
// decodes no 32-bit FLAC).
std::vector<int32_t> DecodeIntegers(const std::string& path, int bits)
{
    // The exit code is not looked at here: a failed decode gives too few values, which the callers
    // notice when they compare the size or the whole list.
    const PNTest::ToolResult result = PNTest::RunTool(
        {"flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path});
    std::vector<int32_t> values;
    // Whole bytes for one sample: 8, 16, 24 and 32 bits give 1, 2, 3 and 4. An incomplete sample
    // at the end of the output is dropped by the loop condition.
    const size_t width = size_t(bits + 7) / 8;
    for (size_t at = 0; at + width <= result.out.size(); at += width) {
        uint32_t v = 0;
        for (size_t i = 0; i < width; ++i)
            v |= uint32_t(static_cast<unsigned char>(result.out[at + i])) << (8 * i);
        // Moves the sample's sign bit to bit 31 and back, which extends the sign. At 24 bits the
        // shift is 8: FFFFFF becomes FFFFFF00 and then -1. At 32 bits it is 0.
        const int shift = 32 - int(width) * 8;
        values.push_back(static_cast<int32_t>(v << shift) >> shift);
    }
    return values;
}

class FLACVorbisExport : public testing::Test {
protected:
    void SetUp() override { PN::RegisterFileFormats(); }

    // Returns the path even when the export failed; the failure is recorded with the exporters'
    // error text and the test goes on. Exporting to the same name again replaces the file, which
    // the loops over cases rely on.
    std::string Export(PN::SoundDataPtr data, const std::string& name, const FormatSettings& settings,
                       const PN::MetaData& metadata)
    {
        const std::string path = folder_ / name;
        std::string errors;
        EXPECT_TRUE(PN::ExportSound(std::move(data), path, settings, metadata, true, {}, &errors)) << errors;
        return path;
    }

    PNTest::ScratchFolder folder_;
};

struct FLACCase {
    const char* name;
    int bits;
    int channels;
    bool keepForeign;
};

// Runs each case past several judges: flac's own test, sox for the shape, metaflac for the blocks,
// and the decoded integers against the input. Where the foreign chunks are kept, flac must also
// rebuild a WAV file that our reader accepts.
TEST_F(FLACVorbisExport, FLACIsCheckedByFlacAndMetaflac)
{
    const FLACCase cases[] = {
        {"8-bit mono", 8, 1, true},  {"16-bit stereo", 16, 2, true}, {"24-bit stereo", 24, 2, true},
        {"32-bit mono", 32, 1, true}, {"16-bit without foreign metadata", 16, 2, false},
    };
    const PN::MetaData metadata = FLACVorbisTagged(folder_);
    for (const FLACCase& c : cases) {
        SCOPED_TRACE(c.name);
        FormatSettings settings = Settings(FileType::flac, c.bits);
        settings.keepForeignMetadata = c.keepForeign;
        auto data = FLACVorbisSine(c.channels);
        const std::string path = Export(data, "out.flac", settings, metadata);
        EXPECT_EQ(PNTest::RunToolQuietly({"flac", "-t", "-s", path}).exitCode, 0);
        const PNTest::SoxInfo sox = PNTest::SoxInfoOf(path);
        EXPECT_EQ(sox.rate, int(kExportRate));
        EXPECT_EQ(sox.channels, c.channels);
        EXPECT_EQ(sox.samples, kFrames);

        const std::string list = PNTest::RunTool({"metaflac", "--list", path}).out;
        for (const char* comment : {"TITLE=Harbour at Dawn", "ARTIST=The Gulls", "TRACKNUMBER=3",
                                    "chapter001=00:00:00.250", "chapter001name=Intro", "chapter002=00:00:00.500",
                                    "chapter002name=Verse", "ENCODER=Peltrane"})
            EXPECT_TRUE(Contains(list, comment)) << comment << "\n" << list;
        EXPECT_TRUE(Contains(list, "type: 6 (PICTURE)")) << list;
        EXPECT_TRUE(Contains(list, "MIME type: image/png")) << list;
        EXPECT_TRUE(Contains(list, "type: 3 (SEEKTABLE)")) << list;
        EXPECT_EQ(Count(list, "application ID: 72696666"), c.keepForeign ? 4 : 0) << list; // header, bext, fmt, data

        // Lossless: the samples are the input cut to the bit depth.
        const std::vector<int32_t> decoded = DecodeIntegers(path, c.bits);
        ASSERT_EQ(decoded.size(), size_t(kFrames) * size_t(c.channels));
        // Scales to the integer range and cuts toward zero, as the export must: at 8 bits 0.3 *
        // 128 = 38.4 gives 38, and -0.3 gives -38. The 0.5 peak keeps the product within int32_t
        // at 32 bits too.
        const double full = std::ldexp(1.0, c.bits - 1);
        size_t differing = 0;
        for (PN::SampleTime f = 0; f < kFrames; ++f)
            for (int ch = 0; ch < c.channels; ++ch)
                differing += decoded[size_t(f) * size_t(c.channels) + size_t(ch)] !=
                             int32_t(double(data->Channel(ch)[size_t(f)]) * full);
        EXPECT_EQ(differing, 0u);

        // Without the chunk blocks there is no WAV image for flac to rebuild from.
        if (!c.keepForeign)
            continue;
        // flac rebuilds the WAV file from the chunk image: sizes that agree
        // with the samples (8- and 32-bit too) and the bext chunk.
        const std::string wav = folder_ / "rebuilt.wav";
        EXPECT_EQ(PNTest::MakeFixture({"flac", "-d", "-f", "-s", "--keep-foreign-metadata", "-o", wav, path}), "");
        const std::string bytes = PNTest::ReadFile(wav);
        ASSERT_GT(bytes.size(), 12u);
        // The RIFF size leaves out its own eight bytes of ID and size but includes the pad byte
        // after odd data, as in the 8-bit mono case.
        EXPECT_EQ(LE32(bytes, 4), bytes.size() - 8) << "RIFF size";
        // Takes the first "data" in the file for the chunk's ID. The chunks before it must
        // therefore not contain that word, which holds for the tags used here.
        const size_t dataChunk = bytes.find("data");
        ASSERT_NE(dataChunk, std::string::npos);
        // The size is that of the samples alone, without a pad byte: 24-bit stereo gives 22051 * 2
        // * 3 = 132306.
        EXPECT_EQ(LE32(bytes, dataChunk + 4), size_t(kFrames) * size_t(c.channels) * size_t((c.bits + 7) / 8));
        EXPECT_EQ(PNTest::SoxInfoOf(wav).samples, kFrames);
        PN::ImportedFormat format;
        ASSERT_TRUE(PN::ReadSoundFile(wav, format));
        EXPECT_EQ(format.metadata.Bext().TimeReference(), 123456);
    }
}

// Sends the same metadata through FLAC with and without the WAV chunks. Tags, markers, picture and
// the other program's block must survive both ways; the iXML record and the bext chunk travel only
// in the WAV chunks and are gone without them.
TEST_F(FLACVorbisExport, FLACRoundTripKeepsTagsPictureChunksAndForeignBlocks)
{
    PN::MetaDataImplWAV wavPart;
    wavPart.SetRecord(PN::FourCC("iXML"), "<BWFXML/>");
    // The length is given explicitly because the data holds a zero byte, which would otherwise end
    // the string after one character.
    const std::vector<PN::ApplicationBlock> foreign = {{PN::FourCC("XYZW").Value(), std::string("\x01\x00\x02", 3)}};
    // The bext body has an odd length of 859 bytes, so this also tests that the pad byte is not
    // read back as part of the chunk.
    PN::MetaData metadata(PN::MakeMetaDataImplFLAC({{"custom", "kept"}, {"TITLE", "T"}}, wavPart, foreign),
                          PN::BextChunk(std::string(859, 'b')), PN::SNDMRecords());
    // 4410 / 44100 is exactly 0.100 s, so the marker survives being written as a chapter time in
    // milliseconds.
    metadata.SetMarkers(PN::Markers({PN::Marker(4410, "One")}, false));
    metadata.SetArtwork(PN::Image("image/png", PNGBytes(folder_, "blue", 4)));
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keeping foreign metadata" : "without foreign metadata");
        FormatSettings settings = Settings(FileType::flac);
        settings.keepForeignMetadata = keep;
        const std::string path = Export(FLACVorbisSine(1), "tagged.flac", settings, metadata);
        const std::string list = PNTest::RunTool({"metaflac", "--list", path}).out;
        // The ID is "XYZW" in hexadecimal. One such block is expected in both cases: the setting
        // governs the WAV chunks, not the blocks of other programs.
        EXPECT_EQ(Count(list, "application ID: 58595a57"), 1) << list;

        PN::ImportedFormat format;
        ASSERT_TRUE(PN::ReadSoundFile(path, format));
        const PN::MetaData& back = format.metadata;
        // The cast gives null for any other kind of metadata, and the assertion then stops the
        // test before the pointer is used. It points into format, which lives until the end of
        // this pass.
        const auto* tags = dynamic_cast<const PN::MetaDataImplFLAC*>(&back.Impl());
        ASSERT_TRUE(tags);
        // Checks the order and the spelling of the names as well: "custom" stays in lower case and
        // ENCODER is added at the end. Chapters and picture do not show up among the items, since
        // the reader turns them into markers and artwork.
        EXPECT_EQ(tags->Items(),
                  (PN::TagFieldList{{"custom", "kept"}, {"TITLE", "T"}, {"ENCODER", "Peltrane"}}));
        EXPECT_EQ(tags->ApplicationBlocks(), foreign);
        EXPECT_EQ(back.Markers().List(), (std::vector<PN::Marker>{{4410, "One"}}));
        EXPECT_EQ(back.Artwork().Width(), 4);
        const std::string* ixml = tags->WAVPart().FindRecord(PN::FourCC("iXML"));
        EXPECT_EQ(ixml ? *ixml : "", keep ? "<BWFXML/>" : "");
        if (keep) {
            EXPECT_EQ(back.Bext().Data(), std::string(859, 'b'));
        } else {
            EXPECT_TRUE(back.Bext().IsEmpty());
        }
    }
    // An odd bext is padded with "-".
    const auto blocks = PN::MakeRiffImageBlocks(1, kExportRate, 10, Settings(FileType::flac), metadata);
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].substr(0, 4), "bext");
    // The size field keeps the true 859, while the block holds 8 bytes of header, the body and one
    // pad byte: 868 in all.
    EXPECT_EQ(LE32(blocks[1], 4), 859u);
    EXPECT_EQ(blocks[1].size(), 8u + 859 + 1);
    EXPECT_EQ(blocks[1].back(), '-');
}

// A WAV file's chunks ride through FLAC: flac keeps them in "riff" blocks, we
// read and write them back, and flac rebuilds the WAV file with its tags,
// markers and bext chunk.
TEST_F(FLACVorbisExport, WAVMetadataSurvivesARoundTripThroughFLAC)
{
    const PN::MetaData metadata = FLACVorbisTagged(folder_);
    const std::string wav = Export(FLACVorbisSine(2), "source.wav", Settings(FileType::wave), metadata);
    const std::string kept = folder_ / "kept.flac";
    ASSERT_EQ(PNTest::MakeFixture({"flac", "-s", "-f", "--keep-foreign-metadata", "-o", kept, wav}), "");
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::ReadSoundFile(kept, format);
    ASSERT_TRUE(data);
    EXPECT_EQ(format.metadata.Bext().TimeReference(), 123456);
    // What was read from flac's file is all that the export gets, so anything the reader lost
    // cannot turn up in the rebuilt WAV file.
    const std::string flac = Export(data, "again.flac", Settings(FileType::flac), format.metadata);
    const std::string rebuilt = folder_ / "rebuilt.wav";
    ASSERT_EQ(PNTest::MakeFixture({"flac", "-d", "-s", "-f", "--keep-foreign-metadata", "-o", rebuilt, flac}), "");
    PN::ImportedFormat back;
    ASSERT_TRUE(PN::ReadSoundFile(rebuilt, back));
    EXPECT_EQ(back.metadata.Title(), "Harbour at Dawn");
    EXPECT_EQ(back.metadata.Artist(), "The Gulls");
    EXPECT_EQ(back.metadata.Bext().TimeReference(), 123456);
    EXPECT_EQ(back.metadata.Markers().List(), metadata.Markers().List());
    // Counts the markers with libsndfile too, so that an error shared by our own reader and writer
    // would not go unnoticed.
    EXPECT_EQ(PNTest::SndfileMarkers(PNTest::SndfileInfo(rebuilt)).size(), 2u);
}

// The size in the header is passed apart from the body, so that a test can leave a pad byte
// uncounted or announce data that does not follow. The key must have at least four characters.
std::string ChunkBytes(const char* key, const std::string& body, uint32_t size)
{
    std::string bytes(key, 4);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((size >> shift) & 0xFF));
    return bytes + body;
}

// Application blocks "riff" and "aiff" hold chunks: a riff LIST becomes a WAV
// record, an aiff LIST is ignored, a block too short for a chunk header is
// passed over; blocks of other programs come back as they were.
TEST_F(FLACVorbisExport, FLACChunkImagesAreReadByTheirChunks)
{
    const uint32_t riff = PN::FourCC("riff").Value(), aiff = PN::FourCC("aiff").Value();
    // The second LIST has eight bytes but announces seven, so "-" is padding and the record must
    // come back as "INFOabc". The data chunk announces 1000 bytes and holds none, as a chunk image
    // leaves the samples to the audio frames. The last block must stay last: the final check
    // compares with blocks.back().
    const std::vector<PN::ApplicationBlock> blocks = {
        {aiff, ChunkBytes("LIST", "from aiff", 9)},
        {riff, ChunkBytes("LIST", "INFOabc-", 7)},
        {riff, "LIS"},
        {riff, ChunkBytes("data", "", 1000)},
        {PN::FourCC("ABCD").Value(), ""},
    };
    PN::MetaData metadata(PN::MakeMetaDataImplFLAC({}, PN::MetaDataImplWAV(), blocks), PN::BextChunk(),
                          PN::SNDMRecords());
    FormatSettings settings = Settings(FileType::flac);
    // Turned off so that the exporter adds no chunks of its own; the record found below then comes
    // from the blocks above.
    settings.keepForeignMetadata = false;
    const std::string path = Export(FLACVorbisSine(1, 100), "blocks.flac", settings, metadata);
    PN::ImportedFormat format;
    ASSERT_TRUE(PN::ReadSoundFile(path, format));
    const auto& tags = dynamic_cast<const PN::MetaDataImplFLAC&>(format.metadata.Impl());
    ASSERT_EQ(tags.WAVPart().Records().size(), 1u);
    EXPECT_EQ(tags.WAVPart().Records()[0], (PN::TextRecord{PN::FourCC("LIST"), "INFOabc"}));
    EXPECT_EQ(tags.ApplicationBlocks(), (std::vector<PN::ApplicationBlock>{blocks.back()}));
}

// A cue sheet counts frames: written back while the sound keeps its length,
// left out once it has another; the room for tags stays either way.
TEST_F(FLACVorbisExport, TheCueSheetIsWrittenBackWhileTheLengthHoldsAndThePaddingAlways)
{
    const std::string wav = folder_ / "cd.wav", flac = folder_ / "cd.flac", sheet = folder_ / "cd.cue";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440"}),
              "");
    // Cue sheet times are minutes, seconds and CD frames, so the second track starts at 1 s, in
    // the middle of the 2 s sound.
    PNTest::WriteFile(sheet, "FILE \"cd.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                             "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n");
    ASSERT_EQ(PNTest::MakeFixture({"flac", "-s", "-f", "--padding=4096", "-o", flac, wav}), "");
    ASSERT_EQ(PNTest::MakeFixture({"metaflac", "--import-cuesheet-from=" + sheet, flac}), "");
    // What is left of the padding once metaflac took room for the cue sheet.
    auto PaddingLength = [](const std::string& path) {
        // Finds the first "length: " in the list and reads the number after its eight characters;
        // atoi stops at the line's end. A file without padding gives 0.
        const std::string list = PNTest::RunTool({"metaflac", "--list", "--block-type=PADDING", path}).out;
        const size_t at = list.find("length: ");
        return at == std::string::npos ? 0 : std::atoi(list.c_str() + at + 8);
    };
    // Makes sure that there is padding left to compare, as two files without any would also agree
    // at the end.
    ASSERT_GT(PaddingLength(flac), 1000);
    const std::string cue = PNTest::RunTool({"metaflac", "--export-cuesheet-to=-", flac}).out;
    ASSERT_NE(cue.find("INDEX 01 00:01:00"), std::string::npos) << cue;
    PN::ImportedFormat format;
    const PN::SoundDataPtr data = PN::ReadSoundFile(flac, format);
    ASSERT_TRUE(data);
    struct Case {
        const char* name;
        PN::SoundDataPtr data;
        bool cueSheet;
    } const cases[] = {{"the same length", data, true}, {"a shorter sound", FLACVorbisSine(2, 44100), false}};
    // The original has 2 * 44100 = 88200 frames. The tone in the second case has half of them, so
    // the sheet's positions no longer fit it, though it gets the same metadata.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Export(c.data, "again.flac", Settings(FileType::flac), format.metadata);
        const std::string list = PNTest::RunTool({"metaflac", "--list", path}).out;
        EXPECT_EQ(list.find("type: 5 (CUESHEET)") != std::string::npos, c.cueSheet) << list;
        // The first line names the file.
        auto tracks = [](const std::string& text) { return text.substr(std::min(text.size(), text.find('\n'))); };
        if (c.cueSheet)
            EXPECT_EQ(tracks(PNTest::RunTool({"metaflac", "--export-cuesheet-to=-", path}).out), tracks(cue));
        // The block keeps its own length. The room that a dropped cue sheet leaves is not added to
        // it.
        EXPECT_EQ(PaddingLength(path), PaddingLength(flac));
    }
}

// Full scale is 2^(bits - 1), one more than the highest sample value: 1.0 at 16 bits would be
// 32768 and must become 32767, while -1.0 fits exactly as -32768. Values beyond full scale stop at
// the same two ends.
TEST_F(FLACVorbisExport, FLACFullScaleSamplesAreClamped)
{
    // NaN has no integer form and is written as silence.
    const std::vector<float> values = {1.0f, -1.0f, 0.49999f / 32768, 1.5f, -1.5f, std::nanf("")};
    for (int bits : {8, 16, 24, 32}) {
        const std::string path =
            Export(std::make_shared<MemoryData>(kExportRate, std::vector<std::vector<float>>{values}), "clamp.flac",
                   Settings(FileType::flac, bits), PN::MetaData());
        // Computed in 64 bits because at 32 bits the shift by 31 would not fit a signed 32-bit
        // integer.
        const int64_t top = (int64_t(1) << (bits - 1)) - 1;
        // At 24 bits the value is about 127.997 and must give 127, which tells cutting from
        // rounding; at 16 bits both would give 0.
        const auto small = int32_t(double(values[2]) * double(top + 1)); // truncated: 0 at 16 bits
        const std::vector<int32_t> expected = {int32_t(top), int32_t(-top - 1), small, int32_t(top), int32_t(-top - 1),
                                               0};
        EXPECT_EQ(DecodeIntegers(path, bits), expected) << bits << " bits";
    }
}

// Covers a quality, a managed bit rate and a stream without audio, each with the same tags. The
// empty one must still carry its comments and open as a sound of no frames.
TEST_F(FLACVorbisExport, VorbisIsCheckedByOgginfoAndVorbiscomment)
{
    struct Case {
        const char* name;
        bool vbr;
        PN::SampleTime frames;
    } cases[] = {{"quality 4", true, kFrames}, {"128 kbit/s managed", false, kFrames}, {"no frames", true, 0}};
    const PN::MetaData metadata = FLACVorbisTagged(folder_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatSettings settings = Settings(FileType::ogg);
        settings.vbr = c.vbr;
        const std::string path = Export(FLACVorbisSine(2, c.frames), "out.ogg", settings, metadata);
        // The tool's error output is joined to its normal output, so that a failure message shows
        // its complaints as well.
        PNTest::ToolOptions withErrors;
        withErrors.errorsToOutput = true;
        const PNTest::ToolResult info = PNTest::RunToolWith({"ogginfo", path}, withErrors);
        // oggenc's own stream without audio draws the same complaint about
        // its end page (granule position 0).
        EXPECT_EQ(info.exitCode, c.frames > 0 ? 0 : 1) << info.out;
        EXPECT_TRUE(Contains(info.out, "Logical stream 1 ended")) << info.out;
        if (!c.vbr) {
            EXPECT_TRUE(Contains(info.out, "Nominal bitrate: 128.000000 kb/s")) << info.out;
        }
        std::string comments = PNTest::RunTool({"vorbiscomment", "-l", path}).out;
        // The picture, a front cover ("AAAAAw" is type 3 in base64), stands
        // before the chapters.
        const std::string picture = "METADATA_BLOCK_PICTURE=AAAAAw";
        const size_t at = comments.find(picture);
        ASSERT_NE(at, std::string::npos) << comments;
        // Removes the picture's line with its line break, since the encoded image is too long to
        // write out here. What remains is compared as a whole, which also fixes the order of the
        // tags and rules out extra ones.
        comments.erase(at, comments.find('\n', at) + 1 - at);
        EXPECT_EQ(comments,
                  "TITLE=Harbour at Dawn\nARTIST=The Gulls\nTRACKNUMBER=3\nchapter001=00:00:00.250\n"
                  "chapter001name=Intro\nchapter002=00:00:00.500\nchapter002name=Verse\nENCODER=Peltrane\n");
        if (c.frames > 0) {
            EXPECT_EQ(PNTest::SoxInfoOf(path).samples, c.frames);
        }
        PN::ImportedFormat format;
        PN::SoundDataPtr data = PN::ReadSoundFile(path, format);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->MaxFrameCount(), c.frames);
        EXPECT_EQ(format.metadata.Title(), "Harbour at Dawn");
        // The markers come back even from the file without frames: they are stored as times and
        // are not cut to the sound's length.
        EXPECT_EQ(format.metadata.Markers().List(), (std::vector<PN::Marker>{{11025, "Intro"}, {22050, "Verse"}}));
    }
}

// A channel shorter than the longest ends in silence, not in what the
// encoder's buffer held before.
TEST_F(FLACVorbisExport, VorbisShortChannelEndsInSilence)
{
    auto sine = FLACVorbisSine(2, 44100);
    std::vector<std::vector<float>> channels = {sine->Channel(0), sine->Channel(1)};
    // Only the second channel is shortened. The file must still have the 44100 frames of the
    // first, which the size check below confirms.
    channels[1].resize(10000);
    const std::string path = Export(std::make_shared<MemoryData>(kExportRate, std::move(channels)), "short.ogg",
                                    Settings(FileType::ogg), PN::MetaData());
    PN::SoundDataPtr data = PN::ReadSoundFile(path);
    const std::vector<float> all = PNTest::ReadAllFrames(*data);
    ASSERT_EQ(all.size(), 2u * 44100);
    double tail = 0;
    // Starts 2000 frames after the channel's end because a lossy codec spreads the sudden stop
    // over its neighbourhood. The limit of 0.001 is about 54 dB below the tone's peak of 0.5.
    for (size_t f = 12000; f < 44100; ++f)
        tail = std::max(tail, double(std::fabs(all[2 * f + 1])));
    EXPECT_LT(tail, 1e-3);
}

// Puts the same tags into a FLAC and an Ogg file with outside tools and expects the same reading
// of both. Only the FLAC file gets pictures.
TEST_F(FLACVorbisExport, TagsOfOutsideToolsReadBack)
{
    const std::string wav = folder_ / "in.wav";
    ASSERT_EQ(PNTest::MakeFixture(
                  {"sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "2", "sine", "440"}),
              "");
    // Called for the files they leave in the folder. The sizes differ so that the artwork's width
    // tells which picture was taken.
    PNGBytes(folder_, "red", 8);
    PNGBytes(folder_, "green", 6);
    // Covers what other programs may write: names in mixed case, a track number with its count, a
    // chapter without a name or leading zeros, an empty value and a value with "=" in it. The
    // second chapter is at 1.25 * 44100 = frame 55125.
    const std::vector<std::string> tags = {"TITLE=Outside", "Artist=Tool", "tracknumber=5/7",
                                           "CHAPTER001=00:00:00.500", "CHAPTER001NAME=Intro",
                                           "CHAPTER002=0:0:1.25", "EMPTY=", "NOTE=a=b"};
    struct Case {
        const char* name;
        const char* extension;
        bool picture;
    } cases[] = {{"metaflac", "flac", true}, {"vorbiscomment", "ogg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_ / (std::string("tagged.") + c.extension);
        if (c.picture) {
            ASSERT_EQ(PNTest::MakeFixture({"flac", "-s", "-f", "-o", path, wav}), "");
            // The slash binds tighter than the plus, so the path is complete before the option is
            // put in front of it. The second picture uses metaflac's long form, type 3 (front
            // cover) with the fields between left empty.
            std::vector<std::string> argv = {"metaflac", "--import-picture-from=" + folder_ / "red.png",
                                             "--import-picture-from=3||||" + folder_ / "green.png"};
            for (const std::string& tag : tags)
                argv.push_back("--set-tag=" + tag);
            argv.push_back(path);
            ASSERT_EQ(PNTest::MakeFixture(argv), "");
        } else {
            ASSERT_EQ(PNTest::MakeFixture({"oggenc", "-Q", "-o", path, wav}), "");
            std::vector<std::string> argv = {"vorbiscomment", "-w"};
            for (const std::string& tag : tags)
                argv.insert(argv.end(), {"-t", tag});
            argv.push_back(path);
            ASSERT_EQ(PNTest::MakeFixture(argv), "");
        }
        PN::ImportedFormat format;
        ASSERT_TRUE(PN::ReadSoundFile(path, format));
        const PN::MetaData& m = format.metadata;
        EXPECT_EQ(m.Title(), "Outside");
        EXPECT_EQ(m.Artist(), "Tool");
        EXPECT_EQ(m.TrackNumber(), 5);
        EXPECT_EQ(m.TrackCount(), 7);
        EXPECT_EQ(m.Markers().List(), (std::vector<PN::Marker>{{22050, "Intro"}, {55125, ""}}));
        // Ogg files use the same metadata class as FLAC here. A cast of a reference throws if it
        // is another one, which fails the test.
        const auto& items = dynamic_cast<const PN::MetaDataImplFLAC&>(m.Impl()).Items();
        EXPECT_EQ(PN::GetTagField(items, "NOTE"), "a=b");
        EXPECT_EQ(PN::GetTagField(items, "EMPTY"), "");
        // Chapter tags become markers and must not stay behind as items too, or a later export
        // would have them twice.
        for (const auto& item : items)
            EXPECT_NE(item.first.rfind("CHAPTER", 0), 0u) << item.first;
        // The last picture block is the artwork.
        EXPECT_EQ(m.Artwork().Width(), c.picture ? 6 : 0);
    }
}

} // namespace

namespace {

// Values of ffprobe's report on the audio stream, by key ("codec_name" ...),
// from one run of it.
std::map<std::string, std::string> VorbisStreamValues(const std::string& path, const std::string& keys)
{
    // Asks for the first audio stream only, in plain "key=value" lines without section marks. If
    // ffprobe fails the map stays empty, and looking up a key then gives an empty string that
    // fails the caller's comparison.
    const std::string out = PNTest::RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                             "stream=" + keys, "-of", "default=noprint_wrappers=1", path})
                                .out;
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (const size_t equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    return values;
}

// Like FLACVorbisSine but at a given rate. The tones of 300 and 390 Hz lie well below half of the
// lowest rate tested, 8000 Hz.
std::shared_ptr<MemoryData> VorbisToneAt(double rate, int channels, PN::SampleTime frames)
{
    std::vector<std::vector<float>> samples(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (PN::SampleTime f = 0; f < frames; ++f)
            samples[size_t(c)].push_back(0.4f * static_cast<float>(std::sin(2 * M_PI * (300.0 + 90 * c) * double(f) / rate)));
    return std::make_shared<MemoryData>(rate, std::move(samples));
}

// The quality is what the encoder is given: at every rate and channel count
// the file is Vorbis of that shape, and a higher quality gives a higher
// nominal bit rate (ffprobe reads both).
TEST_F(FLACVorbisExport, VorbisQualitiesAtSeveralRatesAndChannels)
{
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0}) {
        for (int channels : {1, 2}) {
            // Starts again for each rate and channel count, as bit rates are only comparable
            // within one shape. The first quality just has to give a rate above 0.
            long previous = 0;
            for (int quality : {0, 5, 10}) {
                SCOPED_TRACE(std::to_string(int(rate)) + " Hz, " + std::to_string(channels) + " channels, quality " +
                             std::to_string(quality));
                FormatSettings settings = Settings(FileType::ogg);
                settings.vbr = true;
                settings.vbrQuality = quality;
                settings.bitrate = 320; // not read with a quality
                // A quarter of a second, rounded down: 5512 frames at 22050 Hz. The nominal rate
                // checked below does not depend on the length, so short files keep the 24 exports
                // quick.
                const PN::SampleTime frames = PN::SampleTime(rate) / 4;
                const std::string path = folder_ / "quality.ogg";
                std::string errors;
                ASSERT_TRUE(PN::ExportSound(VorbisToneAt(rate, channels, frames), path, settings, PN::MetaData(),
                                            true, {}, &errors))
                    << errors;
                std::map<std::string, std::string> stream =
                    VorbisStreamValues(path, "codec_name,sample_rate,channels,bit_rate");
                EXPECT_EQ(stream["codec_name"], "vorbis");
                EXPECT_EQ(stream["sample_rate"], std::to_string(int(rate)));
                EXPECT_EQ(stream["channels"], std::to_string(channels));
                EXPECT_EQ(PNTest::SoxInfoOf(path).samples, frames);
                const long nominal = std::atol(stream["bit_rate"].c_str());
                EXPECT_GT(nominal, previous) << "the quality did not reach the encoder";
                previous = nominal;
            }
        }
    }
}

// A bit rate the encoder refuses is named on the first line of the error,
// before the lines of the exporters tried after it; nothing is left behind.
TEST_F(FLACVorbisExport, ARefusedVorbisBitRateIsNamedFirst)
{
    // The managed mode is what makes the bit rate count; with a quality set the same 320 would be
    // ignored and the export would succeed.
    FormatSettings settings = Settings(FileType::ogg);
    settings.vbr = false;
    settings.bitrate = 320;
    const std::string path = folder_ / "refused.ogg";
    std::string errors;
    // Calls ExportSound directly, because the fixture's Export would record the expected refusal
    // as a failure.
    EXPECT_FALSE(PN::ExportSound(VorbisToneAt(22050, 1, 22050), path, settings, PN::MetaData(), true, {}, &errors));
    // The lines follow a line break, as every exporter's do.
    const std::string lines = errors.substr(std::min(errors.size(), errors.find_first_not_of('\n')));
    EXPECT_EQ(lines.substr(0, lines.find('\n')),
              "Vorbis: The encoder refuses a bit rate of 320 kbit/s for 1 channel at 22050 Hz. Choose a quality "
              "instead, or a lower bit rate.")
        << errors;
    // The fixture's folder is new for this test and nothing else writes to it, so any entry would
    // be a leftover of the failed export, whatever its name.
    EXPECT_EQ(PNTest::FolderEntries(folder_.Path()), std::vector<std::string>{}) << errors;
}

} // namespace
