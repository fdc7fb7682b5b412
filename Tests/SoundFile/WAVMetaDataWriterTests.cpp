/*
 * Checks how WAV metadata is turned into chunks, from the bytes of single chunk bodies through the
 * header and trailer around a sample stream to whole files whose tags are rewritten or converted.
 * The file tests write a small or sparse WAV file into their own ScratchFolder, run the writer on
 * its path, and compare the result with what was there before. Results are read back as raw bytes,
 * through WAVFile and ExtractWAVMetaData, and by sox, soxi, ffprobe and sndfile-info, so a mistake
 * shared by writer and reader can still show up. SomeMarkers and FullMetaData supply the common
 * input, and the tests repeat their values as literals, such as the marker count 3 or the title,
 * so both must change together.
 */
#include "SoundFile/WAVMetaDataWriter.h"
#include "SoundFile/WAVChunkBuilder.h"
#include "SoundFile/WAVFile.h"
#include "SoundFile/support/ChunkTestSupport.h"

#include "MetaData/MetaDataImplWAV.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

using namespace PN;
using namespace PN::ChunkTest;

namespace {

// The names cover a plain ASCII label, one with a two-byte UTF-8 character and an empty one, which
// must survive the round trip as a marker of its own. The positions are small enough for 32-bit
// cue points.
Markers SomeMarkers()
{
    return Markers({Marker(100, "first"), Marker(250, "zweite \xC3\xA4"), Marker(900, "")}, false);
}

// Fills the tags, the bext chunk, the SNDM records and the markers, so that a rewrite has to
// produce each kind of chunk the tests look for.
MetaData FullMetaData()
{
    MetaData metadata(std::make_unique<MetaDataImplWAV>(), BextChunk(), SNDMRecords());
    metadata.SetTitle("Title T");
    metadata.SetArtist("Artist A");
    // This is a copy: the changes reach the metadata only through SetBext below.
    BextChunk bext = metadata.Bext();
    bext.SetDescription("Described");
    bext.SetOriginator("Peltrane test");
    metadata.SetBext(bext);
    SNDMRecords sndm;
    sndm.Set(PN::FourCC(0xA9524154), "5"); // rating
    metadata.SetSNDMRecords(sndm);
    metadata.SetMarkers(SomeMarkers());
    return metadata;
}

// An RF64 file of `dataBytes` bytes of (sparse) samples, 16-bit stereo 48 kHz.
void WriteSparseRF64(const std::string& path, uint64_t dataBytes)
{
    const std::string fmt = RiffChunk("fmt ", FmtBody(2, 48000, 16));
    // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 36 for ds64 (8 of
    // header and 28 of body), the fmt chunk, 8 for the data header, then the samples.
    const uint64_t riffSize = 4 + 36 + fmt.size() + 8 + dataBytes;
    // Both 32-bit sizes hold 0xFFFFFFFF, which in RF64 refers the reader to ds64. That chunk
    // carries the RIFF size, the data size, the frame count (4 bytes per frame of 16-bit stereo)
    // and an empty table, 8 + 8 + 8 + 4 = 28 bytes.
    std::string head = "RF64" + LE32(0xFFFFFFFF) + "WAVE" + "ds64" + LE32(28) + LE64(riffSize) + LE64(dataBytes) +
                       LE64(dataBytes / 4) + LE32(0) + fmt + "data" + LE32(0xFFFFFFFF);
    WriteFile(path, head);
    // Extending the file with truncate leaves a hole that reads as zeros, so gigabytes of samples
    // take hardly any disk space where the file system supports holes. ASSERT_EQ needs a function
    // that returns void, so this helper cannot return a status.
    ASSERT_EQ(::truncate(path.c_str(), off_t(head.size() + dataBytes)), 0);
}

} // namespace

TEST(WAVChunkBuilder, MarkerChunkBytes)
{
    const Markers two({Marker(5, "a"), Marker(7, "b")}, false);
    const std::string cue = MakeCUEChunk(two);
    // The builder returns the chunk body without ID and size: a 4-byte count and 24 bytes per
    // marker, 4 + 2 * 24 = 52.
    ASSERT_EQ(cue.size(), 52u);
    // After the count comes the first cue point: its ID, which counts from 0, the position, the
    // "data" tag, two zero offsets and the position once more as the sample offset.
    EXPECT_EQ(cue.substr(0, 28), LE32(2) + LE32(0) + LE32(5) + "data" + LE32(0) + LE32(0) + LE32(5));

    const Markers ab({Marker(1, "ab")}, false);
    // A label is its cue ID, the name and a closing NUL, padded to an even length with the padding
    // counted in the size. "ab" takes 2 + 1 + 1 bytes and "abc" 3 + 1, so both give 4 + 4 = 8. The
    // explicit length keeps the NULs in the expected string.
    EXPECT_EQ(MakeLISTChunk(ab), "adtl" + std::string("labl") + LE32(8) + LE32(0) + std::string("ab\0\0", 4));
    const Markers abc({Marker(1, "abc")}, false);
    EXPECT_EQ(MakeLISTChunk(abc), "adtl" + std::string("labl") + LE32(8) + LE32(0) + std::string("abc\0", 4));

    // The position needs more than 32 bits and the name is longer than its field, which shows that
    // r64m keeps the full position and cuts the name to 255 bytes and a NUL. An entry is 4 + 8 +
    // 16 + 256 + 36 = 320 bytes.
    const Markers longName({Marker(0x123456789, std::string(300, 'n'))}, false);
    const std::string r64m = MakeR64MChunk(longName);
    ASSERT_EQ(r64m.size(), 320u);
    EXPECT_EQ(r64m.substr(0, 12), LE32(0x11) + LE64(0x123456789));
    EXPECT_EQ(r64m.substr(12, 16), std::string(16, '\0'));
    EXPECT_EQ(r64m.substr(28, 256), std::string(255, 'n') + '\0');
    EXPECT_EQ(r64m.substr(284), std::string(36, '\0'));

    // Without markers the result is empty rather than a chunk body with a count of zero.
    EXPECT_EQ(MakeCUEChunk(Markers()), "");
    EXPECT_EQ(MakeLISTChunk(Markers()), "");
    EXPECT_EQ(MakeR64MChunk(Markers()), "");
}

// Sample sizes are rounded up to whole bytes: 20 bits are stored as 24, so a stereo frame has 6
// bytes and the byte rate is 44100 * 6 = 264600. Float uses format tag 3 and adds a zero extension
// size, making the body 18 bytes instead of 16. Unlike the marker builders, this one returns the
// chunk header too.
TEST(WAVChunkBuilder, FormatChunk)
{
    struct Case {
        int channels, bits;
        bool isFloat;
        std::string expected;
    } cases[] = {
        {2, 16, false, "fmt " + LE32(16) + LE16(1) + LE16(2) + LE32(44100) + LE32(176400) + LE16(4) + LE16(16)},
        {2, 20, false, "fmt " + LE32(16) + LE16(1) + LE16(2) + LE32(44100) + LE32(264600) + LE16(6) + LE16(24)},
        {1, 32, true,
         "fmt " + LE32(18) + LE16(3) + LE16(1) + LE32(44100) + LE32(176400) + LE16(4) + LE16(32) + LE16(0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeFmtChunk(c.channels, 44100, c.bits, c.isFloat), c.expected) << c.bits << " bits";
}

TEST(WAVChunkBuilder, SizeEstimate)
{
    // 12 bytes of form header, 24 of fmt chunk, 8 of data header and 1000 * 2 * 2 bytes of samples
    // make 4044; empty metadata adds nothing.
    EXPECT_EQ(EstimateWAVFileSize(2, 1000, 16, MetaData()), 4044u);
    MetaData marked;
    marked.SetMarkers(Markers({Marker(1, "ab")}, false));
    // cue: 8 + 4 + 24; LIST adtl: 8 + 4 + 8 + 4 + 4
    EXPECT_EQ(EstimateWAVFileSize(2, 1000, 16, marked), 4044u + 36 + 28);
}

// The header and trailer are made before any samples exist, from the frame count alone, so the
// caller must put exactly that many frames between them. The 8-bit mono case has 3 data bytes, the
// one odd length here, and needs a pad byte.
TEST(WAVChunkBuilder, StreamHeaderPlaysInOutsideTools)
{
    ScratchFolder dir;
    struct Case {
        int channels, bits;
        bool isFloat;
        uint64_t frames;
        const char* layout; // as ffprobe names it; null for the plain header
    } cases[] = {{1, 8, false, 3, nullptr},
                 {2, 16, false, 1001, nullptr},
                 {1, 32, true, 500, nullptr},
                 {6, 16, false, 100, "5.1"},
                 {2, 24, false, 100, "stereo"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.frames << " frames");
        std::string header, trailer;
        // The fractional rate is cut to 8000, as the check of FrameRate below expects.
        MakeWAVStreamHeader(c.channels, 8000.7, c.bits, c.isFloat, c.frames, FullMetaData(), true, header, trailer);
        const uint64_t dataBytes = c.frames * uint64_t(c.channels) * uint64_t(c.bits / 8);
        // The pad byte belongs to the trailer, so a caller can append it straight after the
        // samples. With 3 data bytes the trailer starts with NUL; with 1001 * 4 = 4004 it starts
        // directly with the ID3 chunk. An empty trailer gives -1, which matches neither.
        EXPECT_EQ(trailer.empty() ? -1 : trailer[0], (dataBytes & 1) ? 0 : 'i'); // pad, else "id3 "
        const std::string path = dir.File("stream.wav");
        // 8-bit WAV samples are unsigned, so silence is 0x80 there and 0 in the other formats.
        WriteFile(path, header + std::string(dataBytes, c.bits == 8 ? '\x80' : '\0') + trailer);
        EXPECT_EQ(RunToolQuietly({"soxi", "-s", path}).out, std::to_string(c.frames) + "\n");
        const ToolResult info = RunToolQuietly({"sndfile-info", path});
        EXPECT_NE(info.out.find("Count : 3"), std::string::npos) << info.out;
        // The fmt chunk comes first, so its size is at offset 16. The 40-byte extensible form
        // appears in the six-channel and 24-bit cases, which also name a speaker layout; plain
        // float has 18 bytes and plain PCM 16.
        EXPECT_EQ(header.substr(16, 4), LE32(c.layout ? 40 : c.isFloat ? 18 : 16));
        if (c.layout) {
            EXPECT_EQ(RunToolQuietly({"ffprobe", "-v", "error", "-show_entries", "stream=channel_layout", "-of",
                                      "csv=p=0", path})
                          .out,
                      std::string(c.layout) + "\n");
        }
        WAVFile file(path, true);
        EXPECT_EQ(file.FrameRate(), 8000u);
        EXPECT_EQ(DescribeMarkers(file.ToMetaData().Markers()), DescribeMarkers(SomeMarkers()));
    }
    // Past 4 GiB the header is RF64.
    std::string header, trailer;
    // 2^30 frames of 4 bytes are 2^32 bytes, one more than a 32-bit size field can hold. Only the
    // header and trailer are built, so no samples of that size are needed.
    MakeWAVStreamHeader(2, 48000, 16, false, uint64_t(1) << 30, MetaData(), false, header, trailer);
    EXPECT_EQ(header.substr(0, 4), "RF64");
    // The ds64 body starts at offset 20 with the 64-bit RIFF size, followed by the data size at
    // offset 28.
    EXPECT_EQ(header.substr(12, 8), "ds64" + LE32(28));
    EXPECT_EQ(header.substr(28, 8), LE64(uint64_t(1) << 32));
    // Its markers are in "r64m" and, as their positions fit, in cue points too.
    MakeWAVStreamHeader(2, 48000, 16, false, uint64_t(1) << 30, FullMetaData(), true, header, trailer);
    // The 12 filler bytes stand in for the form header, so the trailer can be searched like a
    // whole file. The data length is even, so a chunk ID follows them at once with no pad byte
    // between.
    EXPECT_GE(FindChunk(std::string(12, '\0') + trailer, "r64m"), 0);
    EXPECT_GE(FindChunk(std::string(12, '\0') + trailer, "cue "), 0);
    // The RIFF size has to count the trailer as well, although it is written after the samples.
    EXPECT_EQ(header.substr(20, 8), LE64(header.size() - 8 + (uint64_t(1) << 32) + trailer.size()));
}

TEST(WAVMetaDataWriter, RewrittenRIFFIsReadByOutsideTools)
{
    ScratchFolder dir;
    const std::string path = dir.File("export.wav");
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", "0.1", "sine", "500"}),
              "");
    // The samples and the frame count are taken before the rewrite, to show afterwards that the
    // audio did not change.
    const std::string rawBefore = RunToolQuietly({"sox", path, "-t", "raw", "-"}).out;
    const std::string frames = RunToolQuietly({"soxi", "-s", path}).out;

    std::string error;
    ASSERT_TRUE(RewriteWAVMetadata(path, FullMetaData(), &error)) << error;

    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(4, 4), LE32(uint32_t(bytes.size() - 8)));
    for (const char* id : {"id3 ", "bext", "SNDM", "cue ", "LIST"})
        EXPECT_GE(FindChunk(bytes, id), 0) << id;
    // In a RIFF file, cue points and labels carry the markers alone; r64m is for RF64.
    EXPECT_LT(FindChunk(bytes, "r64m"), 0);

    const ToolResult info = RunToolQuietly({"sndfile-info", path});
    EXPECT_NE(info.out.find("Count : 3"), std::string::npos) << info.out;
    // 250 is the second marker, whose cue ID is 1 since the IDs count from 0. Its label also shows
    // that the UTF-8 bytes arrive unchanged.
    EXPECT_NE(info.out.find("Pos :   250"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("labl : 1 : zweite \xC3\xA4"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("bext"), std::string::npos) << info.out;
    const ToolResult probe = RunToolQuietly({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist",
                                         "-of", "default=nw=1", path});
    EXPECT_NE(probe.out.find("TAG:title=Title T"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("TAG:artist=Artist A"), std::string::npos) << probe.out;
    EXPECT_EQ(RunToolQuietly({"soxi", "-s", path}).out, frames);
    EXPECT_EQ(RunToolQuietly({"sox", path, "-t", "raw", "-"}).out, rawBefore);

    MetaData read;
    ASSERT_TRUE(ExtractWAVMetaData(path, read));
    EXPECT_EQ(read.Title(), "Title T");
    EXPECT_EQ(read.Artist(), "Artist A");
    EXPECT_EQ(read.Bext().Description(), "Described");
    ASSERT_EQ(read.SNDMRecords().size(), 1u);
    EXPECT_EQ(read.SNDMRecords()[0].text, "5");
    EXPECT_EQ(DescribeMarkers(read.Markers()), DescribeMarkers(SomeMarkers()));
}

// Saving a file's tags again and again (each time as read back from the
// file, with one change) keeps one set of tag and marker chunks: the old
// ones are replaced, those before the samples become fillers, and chunks the
// rewrite does not write stay.
TEST(WAVMetaDataWriter, RewritesReplaceTheirChunks)
{
    ScratchFolder dir;
    const std::string plain = dir.File("plain.wav"), tagged = dir.File("tagged.wav");
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", plain, "synth", "0.1", "sine", "500"}),
              "");
    // ffmpeg puts its INFO list before the samples.
    ASSERT_EQ(MakeFixture({"ffmpeg", "-v", "error", "-y", "-i", plain, "-metadata", "title=Old", "-c", "copy", tagged}),
              "");
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {{"sox file", plain}, {"INFO before the samples", tagged}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rawBefore = RunToolQuietly({"sox", c.path, "-t", "raw", "-"}).out;
        std::vector<uint64_t> sizes;
        for (int save = 1; save <= 5; ++save) {
            MetaData metadata = FullMetaData();
            // From the second save on, the metadata comes from the file itself, so anything lost
            // or doubled in one round is carried into the next and adds up over five saves.
            if (save > 1) {
                ASSERT_TRUE(ExtractWAVMetaData(c.path, metadata));
            }
            // "Save 1" to "Save 5" are equally long, so the changing title alone cannot alter the
            // file size compared below.
            metadata.SetTitle("Save " + std::to_string(save));
            std::string error;
            ASSERT_TRUE(RewriteWAVMetadata(c.path, metadata, &error)) << error;
            sizes.push_back(uint64_t(PN::FileSize(c.path)));
        }
        const std::string bytes = ReadFile(c.path);
        std::map<std::string, int> counts;
        for (const std::string& id : ChunkIDs(bytes))
            ++counts[id];
        for (const char* id : {"fmt ", "data", "id3 ", "bext", "SNDM", "cue "})
            EXPECT_EQ(counts[id], 1) << id;
        EXPECT_EQ(counts["LIST"], 2) << "one list of labels, one INFO list";
        // The comparison starts from the second save, because the first one still works on the
        // chunks the outside tool wrote and may change the size differently. From then on the file
        // must not grow.
        for (size_t i = 2; i < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], sizes[1]) << "save " << i + 1;
        EXPECT_EQ(bytes.substr(4, 4), LE32(uint32_t(bytes.size() - 8)));
        EXPECT_EQ(RunToolQuietly({"sox", c.path, "-t", "raw", "-"}).out, rawBefore);
        const ToolResult probe = RunToolQuietly(
            {"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1", c.path});
        // The exact match also rules out a second title left over from the old INFO list or an
        // earlier save.
        EXPECT_EQ(probe.out, "TAG:title=Save 5\n");
        const ToolResult info = RunToolQuietly({"sndfile-info", c.path});
        EXPECT_NE(info.out.find("Count : 3"), std::string::npos) << info.out;
    }
}

// An RF64 file that fits 32-bit sizes is turned into plain RIFF, which more programs can read.
// That takes a new form tag, real 32-bit sizes and a replacement for ds64, while the samples stay
// as they are.
TEST(WAVMetaDataWriter, SmallRF64BecomesRIFF)
{
    ScratchFolder dir;
    const std::string path = dir.File("rf.wav");
    ASSERT_EQ(MakeFixture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.3:r=16000", "-rf64", "always",
                           path}), "");
    ASSERT_EQ(ReadFile(path).substr(0, 4), "RF64");
    const std::string rawBefore = RunToolQuietly({"sox", path, "-t", "raw", "-"}).out;

    std::string error;
    ASSERT_TRUE(RewriteWAVMetadata(path, FullMetaData(), &error)) << error;
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(4, 4), LE32(uint32_t(bytes.size() - 8)));
    // A JUNK chunk of the same 28 bytes stands where ds64 was, so the chunks behind it need not
    // move.
    EXPECT_EQ(bytes.substr(12, 8), "JUNK" + LE32(28));
    EXPECT_GE(FindChunk(bytes, "cue "), 0);
    EXPECT_LT(FindChunk(bytes, "r64m"), 0);
    const int64_t data = FindChunk(bytes, "data");
    ASSERT_GE(data, 0);
    // FindChunk gives the offset of the chunk ID, and the size follows 4 bytes later. RF64 may
    // keep a placeholder there, so the true size has to be filled in: 0.3 s * 16000 = 4800 mono
    // frames of 2 bytes, 9600 bytes.
    EXPECT_EQ(bytes.substr(size_t(data) + 4, 4), LE32(9600));

    const ToolResult info = RunToolQuietly({"sndfile-info", path});
    EXPECT_NE(info.out.find("RIFF"), std::string::npos);
    EXPECT_NE(info.out.find("Count : 3"), std::string::npos) << info.out;
    EXPECT_EQ(RunToolQuietly({"ffprobe", "-v", "error", "-show_entries", "stream=duration_ts", "-of", "csv=p=0", path})
                  .out,
              "4800\n");
    EXPECT_EQ(RunToolQuietly({"sox", path, "-t", "raw", "-"}).out, rawBefore);

    WAVFile file(path, true);
    EXPECT_FALSE(file.IsRF64());
    EXPECT_EQ(file.FrameCount(), 4800u);
    EXPECT_EQ(DescribeMarkers(file.ToMetaData().Markers()), DescribeMarkers(SomeMarkers()));
}

TEST(WAVMetaDataWriter, LargeRF64FilesByWhatFits)
{
    // 3 GiB of samples plus tags stay below the 32-bit limit of 4 GiB, so that file becomes RIFF;
    // 5 GiB do not, so that one stays RF64.
    struct Case {
        uint64_t dataBytes;
        bool staysRF64;
    } cases[] = {{3ull << 30, false}, {5ull << 30, true}};
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataBytes);
        const std::string path = dir.File("big.wav");
        WriteSparseRF64(path, c.dataBytes);
        const uint64_t before = uint64_t(PN::FileSize(path));
        std::string error;
        ASSERT_TRUE(RewriteWAVMetadata(path, FullMetaData(), &error)) << error;
        const uint64_t after = uint64_t(PN::FileSize(path));

        // Only the start and the added end are read, since loading the whole file would take
        // gigabytes of memory.
        FDHandle file(::open(path.c_str(), O_RDONLY));
        std::string head(28, '\0');
        ASSERT_EQ(::pread(file.FD(), head.data(), head.size(), 0), 28);
        if (c.staysRF64) {
            EXPECT_EQ(head.substr(0, 4), "RF64");
            EXPECT_EQ(head.substr(20, 8), LE64(after - 8)); // the RIFF size of "ds64"
        } else {
            EXPECT_EQ(head.substr(0, 4), "RIFF");
            EXPECT_EQ(head.substr(4, 4), LE32(uint32_t(after - 8)));
            EXPECT_EQ(head.substr(12, 4), "JUNK");
        }
        // r64m besides the cue points in an RF64 file, whose positions fit;
        // cue points and labels in a RIFF file.
        const uint64_t cueBytes = (8 + 4 + 3 * 24) + (8 + 4 + 3 * 12 + 4 + 16 + 4);
        // The cue chunk and label list come to 84 + 72 = 156 bytes. An RF64 file adds 8 + 3 * 320
        // = 968 for r64m, 1124 in all.
        const uint64_t markerBytes = c.staysRF64 ? 8 + 3 * 320 + cueBytes : cueBytes;
        // This is a lower bound, because the ID3, bext and SNDM chunks are part of the growth too.
        EXPECT_GE(after - before, markerBytes);
        // The new chunks are expected behind the old end of the file. The old length is even (80
        // bytes of header and an even number of data bytes), so the tail starts with a chunk ID
        // and not with a pad byte.
        std::string tail(size_t(after - before), '\0');
        ASSERT_EQ(::pread(file.FD(), tail.data(), tail.size(), off_t(before)), off_t(tail.size()));
        EXPECT_GE(FindChunk(std::string(12, '\0') + tail, "cue "), 0) << "no cue points where other readers look";
        WAVFile parsed(path, true);
        EXPECT_EQ(parsed.IsRF64(), c.staysRF64);
        EXPECT_EQ(parsed.DataSize(), c.dataBytes);
        EXPECT_EQ(DescribeMarkers(parsed.ToMetaData().Markers()), DescribeMarkers(SomeMarkers()));
    }
}

TEST(WAVMetaDataWriter, OddRIFFSizeStartsChunksOnAnEvenOffset)
{
    ScratchFolder dir;
    const std::string path = dir.File("odd.wav");
    // 8-bit mono, 3 frames, no pad byte after the data.
    const std::string original = WaveFile(RiffChunk("fmt ", FmtBody(1, 8000, 8)) + RiffChunk("data", "abc", false));
    // The file is 12 + 24 + 8 + 3 = 47 bytes long, so a chunk appended directly would start at an
    // odd offset, where RIFF readers do not look for one.
    WriteFile(path, original);
    MetaData metadata;
    metadata.SetMarkers(Markers({Marker(1, "m")}, false));
    ASSERT_TRUE(RewriteWAVMetadata(path, metadata));
    const std::string bytes = ReadFile(path);
    // The first 8 bytes are left out because the RIFF size changes; the rest of the old content
    // must stay byte for byte.
    EXPECT_EQ(bytes.substr(8, original.size() - 8), original.substr(8));
    // The missing pad byte goes to offset 47 and the cue chunk starts at 48. The data size still
    // says 3, so the frame count below stays 3.
    EXPECT_EQ(bytes[original.size()], '\0');
    EXPECT_EQ(bytes.substr(original.size() + 1, 4), "cue ");
    EXPECT_EQ(bytes.substr(4, 4), LE32(uint32_t(bytes.size() - 8)));
    EXPECT_EQ(RunToolQuietly({"soxi", "-s", path}).out, "3\n");
}

// Each broken file must give its own error text and keep its bytes. The cases fail at different
// stages: on the form tag, on ds64, on the size check, or, for the RF64 file without a data chunk,
// only when it is to be turned into RIFF after its sizes have proved consistent (4 + 36 + 24 = 64,
// plus 8 is the file length).
TEST(WAVMetaDataWriter, FailuresLeaveTheFileAsItWas)
{
    ScratchFolder dir;
    const std::string body = RiffChunk("fmt ", FmtBody(1, 8000, 16)) + RiffChunk("data", std::string(20, 0));
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"not a WAV file", FormFile(""), "expected RIFF or RF64 tag"},
        {"RF64 without ds64", "RF64" + LE32(0) + "WAVE" + body, "expected ds64 tag"},
        {"short ds64", "RF64" + LE32(0) + "WAVE" + RiffChunk("ds64", std::string(20, 0)) + body,
         "ds64 chunk too short"},
        {"RIFF size beyond the file", "RIFF" + LE32(5000) + "WAVE" + body, "the RIFF size exceeds the file length"},
        {"RF64 without data chunk",
         "RF64" + LE32(0) + "WAVE" + RiffChunk("ds64", LE64(4 + 36 + 24) + LE64(0) + LE64(0) + LE32(0)) +
             RiffChunk("fmt ", FmtBody(1, 8000, 16)),
         "Failed downgrading RF64"},
        {"empty file", "", "could not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("bad.wav");
        WriteFile(path, c.bytes);
        std::string error;
        EXPECT_FALSE(RewriteWAVMetadata(path, FullMetaData(), &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ReadFile(path), c.bytes);
        // The bad file, whose name is reused in each round, has to be the only entry, so a
        // temporary file left behind by a failed rewrite would be noticed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "a file was left";
    }
    std::string error;
    EXPECT_FALSE(RewriteWAVMetadata(dir.File("missing.wav"), FullMetaData(), &error));
    EXPECT_EQ(error, "could not open file");
}

// The conversion enlarges the fmt chunk from 16 to 40 bytes and takes the 24 bytes from the FLLR
// chunk right behind it, which shrinks from 40 to 16. The file length and the offset of the
// samples therefore stay the same.
TEST(WAVMetaDataWriter, AMBConversion)
{
    ScratchFolder dir;
    // 4 channels of 2 bytes for 100 frames, 800 bytes, filled with a nonzero value so that shifted
    // or cleared samples would differ.
    const std::string samples(4 * 2 * 100, '\x11');
    const std::string fmt = RiffChunk("fmt ", FmtBody(4, 44100, 16));
    const std::string good = WaveFile(fmt + RiffChunk("FLLR", std::string(40, 0)) + RiffChunk("data", samples));
    const std::string path = dir.File("b.amb");
    WriteFile(path, good);
    ASSERT_TRUE(MakeAMBFile(path));
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), good.size());
    EXPECT_EQ(bytes.substr(12, 10), "fmt " + LE32(40) + LE16(0xFFFE));
    // The extension starts at offset 36, behind the 16 basic bytes: its size 22, then 16 valid
    // bits and a channel mask of 0, which assigns no speakers.
    EXPECT_EQ(bytes.substr(36, 8), LE16(22) + LE16(16) + LE32(0));
    // The 16-byte subformat ID fills offsets 44 to 59 and ends the fmt chunk. Its final NULs are
    // added as a separate string, because a literal would be cut at the first one.
    EXPECT_EQ(bytes.substr(44, 16), LE32(1) + LE16(0x0721) + LE16(0x11D3) + "\x86\x44\xC8\xC1\xCA" +
                                        std::string(3, '\0'));
    // The new fmt chunk ends at 12 + 8 + 40 = 60, and 60 + 8 + 16 = 84 is where the old filler
    // ended too.
    EXPECT_EQ(bytes.substr(60, 8), "FLLR" + LE32(16));
    EXPECT_EQ(bytes.substr(good.size() - samples.size()), samples);
    EXPECT_EQ(RunToolQuietly({"soxi", "-c", path}).out, "4\n");
    EXPECT_EQ(RunToolQuietly({"soxi", "-s", path}).out, "100\n");

    // MakeAMBFile refuses a layout it cannot convert within the existing space, and must do so
    // before writing anything. A filler of 20 bytes, for example, cannot give up the 24 that the
    // larger fmt chunk needs.
    struct Case {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"no FLLR", WaveFile(fmt + RiffChunk("JUNK", std::string(40, 0)))},
        {"FLLR too short", WaveFile(fmt + RiffChunk("FLLR", std::string(20, 0)))},
        {"fmt not 16 bytes", WaveFile(RiffChunk("fmt ", FmtBody(4, 44100, 16) + LE16(0)))},
        {"fmt not first", WaveFile(RiffChunk("JUNK", "") + fmt)},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        EXPECT_FALSE(MakeAMBFile(path));
        EXPECT_EQ(ReadFile(path), c.bytes);
    }
}
