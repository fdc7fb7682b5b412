/*
 * Checks what the WAV reader gets from files crafted byte by byte and from files made by ffmpeg,
 * sox and libsndfile: frame counts, sample layout, tags, bext, markers and unknown chunks. The
 * crafting helpers return byte strings that nest: bodies go into RiffChunk, chunks into WaveFile,
 * and the result into a scratch folder, from where it is read by path. Wrong sizes and cut ends
 * are expected to leave what can still be read, while a missing or unusable fmt chunk is an error.
 * The last test also rewrites a file and compares the bytes.
 */
#include "SoundFile/WAVFile.h"
#include "SoundFile/support/ChunkTestSupport.h"

#include "MetaData/MetaDataImplWAV.h"
#include "SoundFile/WAVMetaDataWriter.h"
#include "Utils/Logging.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <stdexcept>

#include <unistd.h>

using namespace PN;
using namespace PN::ChunkTest;

namespace {

// The defaults take two bytes a frame, so Data(2000), whose size is in bytes, holds 1000 frames.
std::string Fmt(int channels = 1, uint32_t rate = 8000, int bits = 16)
{
    return RiffChunk("fmt ", FmtBody(channels, rate, bits));
}

std::string Data(size_t bytes) { return RiffChunk("data", std::string(bytes, '\x01')); }

// Six fields of four bytes. The offset goes into both the position and the sample offset field, so
// the record names the same frame whichever of them is used.
std::string CuePoint(uint32_t id, uint32_t offset)
{
    return LE32(id) + LE32(offset) + "data" + LE32(0) + LE32(0) + LE32(offset);
}

std::string Labl(uint32_t id, const std::string& text)
{
    // The identifier ties the text to the cue point with the same one; the closing zero counts
    // towards the chunk size, so "one" makes a body of 8 bytes.
    std::string body = LE32(id) + text + '\0';
    return RiffChunk("labl", body);
}

std::string R64MRecord(uint32_t flags, uint64_t position, const std::string& label)
{
    // The fields before the label take 4 + 8 + 16 = 28 bytes.
    std::string record = LE32(flags) + LE64(position) + std::string(16, '\0') + label;
    // Pads or cuts to the fixed record size, so several records can simply be joined into one
    // chunk body.
    record.resize(320, '\0');
    return record;
}

// Collects error lines for as long as it lives. The sink holds this, so the object must stay where
// it was built, and the destructor takes the sink off before the vector is destroyed.
struct LogCapture {
    LogCapture()
    {
        SetLogSink([this](PN::LogLevel level, const std::string& line) {
            if (level >= PN::LogLevel::Error)
                errors.push_back(line);
        });
    }
    ~LogCapture() { SetLogSink({}); }
    std::vector<std::string> errors;
};

} // namespace

TEST(WAVFile, LayoutOfCraftedFiles)
{
    // ds64 carries the 64-bit sizes: RIFF size 0, data size 6000, 3000 samples and an empty table.
    // A data chunk size of 0xFFFFFFFF refers to it, and 6000 bytes at two a frame give 3000
    // frames.
    const std::string rf64Head =
        RiffChunk("ds64", LE64(0) + LE64(6000) + LE64(3000) + LE32(0)) + Fmt(1, 8000, 16);
    // The RIFF size in the header does not limit the walk: 4 and 0x7FFFFFFF both give 1000 frames.
    // The chunk size 0xFFFFFFFC plus its 8 header bytes would come to 4 in 32-bit arithmetic, so
    // positions have to be summed in a wider type.
    struct Case {
        const char* name;
        std::string bytes;
        std::string error; // empty: parses
        // Compared only when the file parses. An incomplete last frame is dropped: 301 streamed
        // bytes give 150 frames.
        uint64_t frames;
    } cases[] = {
        {"plain", WaveFile(Fmt() + Data(2000)), "", 1000},
        {"header size too small", "RIFF" + LE32(4) + "WAVE" + Fmt() + Data(2000), "", 1000},
        {"header size too large", "RIFF" + LE32(0x7FFFFFFF) + "WAVE" + Fmt() + Data(2000), "", 1000},
        {"only the header", WaveFile(""), "", 0},
        {"odd last chunk without pad", WaveFile(Fmt(1, 8000, 8) + RiffChunk("data", "abc", false)), "", 3},
        {"trailing bytes too few for a chunk", WaveFile(Fmt() + Data(2000)) + "xyz", "", 1000},
        // A file cut short keeps what is there: the samples up to the cut,
        // the chunks before a chunk that runs past the end.
        {"data chunk larger than the file", WaveFile(Fmt()) + "data" + LE32(5000) + std::string(100, 0), "", 50},
        {"size that wraps in 32 bits", WaveFile(Fmt() + Data(2000)) + "JUNK" + LE32(0xFFFFFFFC) + std::string(16, 0),
         "", 1000},
        {"streamed data size", WaveFile(Fmt()) + "data" + LE32(0xFFFFFFFF) + std::string(301, 0), "", 150},
        {"no bytes per second", WaveFile(RiffChunk("fmt ", FmtBody(1, 0, 16)) + Data(4)), "bps is 0", 0},
        {"data before fmt", WaveFile(Data(4) + Fmt()), "'data' chunk without 'fmt ' chunk", 0},
        {"fmt too short", WaveFile(RiffChunk("fmt ", LE16(1) + LE16(1)) + Data(4)), "fmt chunk too short", 0},
        {"RF64 size from ds64", WaveFile(rf64Head + "data" + LE32(0xFFFFFFFF) + std::string(6000, 0), "RF64"), "",
         3000},
        {"RF64 data without ds64", WaveFile(Fmt() + "data" + LE32(0xFFFFFFFF) + std::string(10, 0), "RF64"),
         "'data' chunk without 'ds64' chunk", 0},
        {"too short for a header", "RIFF", "could not read", 0},
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("crafted.wav");
        WriteFile(path, c.bytes);
        try {
            WAVFile file(path, true);
            // Reached only when the constructor did not throw, so a case that names an error fails
            // here.
            EXPECT_EQ(c.error, "") << "parsed";
            EXPECT_EQ(file.FrameCount(), c.frames);
        } catch (const std::runtime_error& e) {
            // A case meant to parse has an empty error, so an unexpected throw fails here and
            // shows its message.
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

// Everything read before a chunk that runs past the end of the file stays:
// tags, bext, markers, and the samples up to the cut.
TEST(WAVFile, MetadataBeforeACutIsKept)
{
    ScratchFolder dir;
    const std::string info = "INFO" + RiffChunk("INAM", std::string("Cut Short") + '\0');
    // The count comes first, then the points; identifiers 1 and 2 are the ones the labels below
    // refer to.
    const std::string cues = LE32(2) + CuePoint(1, 10) + CuePoint(2, 40);
    const std::string head = Fmt() + RiffChunk("bext", std::string("Described") + std::string(600, '\0')) +
                             RiffChunk("LIST", info) + RiffChunk("cue ", cues) +
                             RiffChunk("LIST", "adtl" + Labl(1, "one") + Labl(2, "two"));
    // In each case the damage comes after the head, and 200 bytes of 16-bit mono are present,
    // which makes 100 frames. The second case announces 5000 bytes for a LIST that holds four.
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t frames;
    } cases[] = {
        {"data cut short", WaveFile(head) + "data" + LE32(100000) + std::string(200, 0), 100},
        {"a chunk after the data cut short", WaveFile(head + Data(200)) + "LIST" + LE32(5000) + "INFO", 100},
        {"streamed data", WaveFile(head) + "data" + LE32(0xFFFFFFFF) + std::string(200, 0), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.File("cut.wav"), c.bytes);
        EXPECT_EQ(WAVFile(dir.File("cut.wav"), false).FrameCount(), c.frames);
        MetaData metadata;
        ASSERT_TRUE(ExtractWAVMetaData(dir.File("cut.wav"), metadata));
        EXPECT_EQ(metadata.Title(), "Cut Short");
        // The description stands at the start of the bext body, so its first nine bytes are the
        // text.
        EXPECT_EQ(metadata.Bext().Data().substr(0, 9), "Described");
        EXPECT_EQ(DescribeMarkers(metadata.Markers()), (std::vector<std::string>{"10:one", "40:two"}));
    }
}

// A WAV stream as ffmpeg writes it to a pipe (data size 0xFFFFFFFF) keeps
// its tags and bext, and has the frames ffmpeg decodes from it.
TEST(WAVFile, FFmpegStreamKeepsItsTags)
{
    ScratchFolder dir;
    const std::string path = dir.File("stream.wav");
    PNTest::ToolOptions options;
    // The output name "-" makes ffmpeg write to a pipe, where it cannot go back to fill in the
    // sizes; the tool's output is collected in this file.
    options.outputFile = path;
    options.quiet = true;
    ASSERT_EQ(PNTest::RunToolWith({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.5",
                                   "-write_bext", "1", "-metadata", "title=Streamed", "-metadata", "artist=Someone",
                                   "-metadata", "description=Piped", "-f", "wav", "-"},
                                  options)
                  .exitCode,
              0);
    const std::string bytes = ReadFile(path);
    // Guards the premise: with a real size in the header the checks below would say nothing about
    // streams. The explicit length 8 covers the chunk name and the four size bytes.
    ASSERT_NE(bytes.find(std::string("data\xff\xff\xff\xff", 8)), std::string::npos) << "a streamed header";
    MetaData metadata;
    ASSERT_TRUE(ExtractWAVMetaData(path, metadata));
    EXPECT_EQ(metadata.Title(), "Streamed");
    EXPECT_EQ(metadata.Artist(), "Someone");
    EXPECT_EQ(metadata.Bext().Data().substr(0, 5), "Piped");
    // The sine source runs at 44100 Hz by default, so half a second is 22050 frames.
    EXPECT_EQ(WAVFile(path, false).FrameCount(), 22050u);
}

TEST(WAVFile, NotAWAVFileIsSilentOtherFailuresAreLogged)
{
    ScratchFolder dir;
    WriteFile(dir.File("a.aiff"), FormFile(""));
    // Data without a preceding fmt chunk: a WAV file by its header, but one that cannot be parsed.
    WriteFile(dir.File("broken.wav"), WaveFile(Data(4)));
    MetaData metadata;
    // Set beforehand to show that a failed extraction leaves the caller's metadata as it was.
    metadata.SetTitle("kept");
    LogCapture log;
    EXPECT_THROW(WAVFile(dir.File("a.aiff"), true), NotAWAVFile);
    EXPECT_FALSE(ExtractWAVMetaData(dir.File("a.aiff"), metadata));
    EXPECT_EQ(ReadWAVFrameCount(dir.File("a.aiff")), 0u);
    // Has to be checked before the broken file is read, because the captured lines add up.
    EXPECT_TRUE(log.errors.empty());
    EXPECT_FALSE(ExtractWAVMetaData(dir.File("broken.wav"), metadata));
    EXPECT_FALSE(log.errors.empty());
    EXPECT_EQ(metadata.Title(), "kept");
}

TEST(WAVFile, LayoutFailureIsExplicit)
{
    ScratchFolder dir;
    WriteFile(dir.File("broken.wav"), WaveFile(Data(4)));
    // No real result is -7, so finding it afterwards shows that a failure writes none of the
    // outputs, whether the file is damaged or missing.
    PN::SampleTime frames = -7;
    int64_t offset = -7;
    int bytes = -7, channels = -7;
    double rate = -7;
    EXPECT_FALSE(ReadWAVLayout(dir.File("broken.wav"), frames, offset, bytes, rate, channels));
    EXPECT_FALSE(ReadWAVLayout(dir.File("missing.wav"), frames, offset, bytes, rate, channels));
    EXPECT_EQ(frames, -7);
    EXPECT_EQ(offset, -7);
    EXPECT_EQ(bytes, -7);
    EXPECT_EQ(rate, -7);
    EXPECT_EQ(channels, -7);
}

TEST(WAVFile, MarkersFromCraftedChunks)
{
    // Shared by several cases; it names cue identifiers 1 and 2 only, so a point with identifier 3
    // has no label.
    const std::string adtl = "adtl" + Labl(1, "one") + Labl(2, "two");
    struct Case {
        const char* name;
        // In the flags case, 0x11 keeps the record and its label, 0x09 keeps the record but not
        // the label, and 0x10 yields no marker. The 330 bytes of the bad r64m are not a multiple
        // of the 320-byte record. In the encodings case the same letter is E9 in Latin-1, 8E in
        // Mac Roman and C3 A9 in UTF-8, and comes out as UTF-8.
        std::string chunks;
        // Listed by position. Only points without a label use up a number: in the backwards case
        // 30 becomes Marker 1, the first 20 keeps its label, the second becomes Marker 2 and goes
        // before it, and 10 becomes Marker 3.
        std::vector<std::string> markers;
    } cases[] = {
        {"cue points with labels", RiffChunk("cue ", LE32(2) + CuePoint(2, 50) + CuePoint(1, 70)) +
                                       RiffChunk("LIST", adtl),
         {"50:two", "70:one"}},
        {"a cue point without a label is numbered",
         RiffChunk("cue ", LE32(2) + CuePoint(1, 10) + CuePoint(3, 20)) + RiffChunk("LIST", adtl),
         {"10:one", "20:Marker 1"}},
        {"labels before the cue points, lower-case list",
         RiffChunk("list", adtl) + RiffChunk("cue ", LE32(1) + CuePoint(2, 5)), {"5:two"}},
        {"r64m wins over cue points",
         RiffChunk("cue ", LE32(1) + CuePoint(1, 10)) + RiffChunk("r64m", R64MRecord(0x11, 99, "r")), {"99:r"}},
        {"a later MARK replaces r64m",
         RiffChunk("r64m", R64MRecord(0x11, 99, "r")) + RiffChunk("MARK", MarkChunkBody({{7, "m"}}, 1, false)),
         {"7:m"}},
        {"r64m flags", RiffChunk("r64m", R64MRecord(0x11, 30, "keep") + R64MRecord(0x09, 20, "dropped") +
                                             R64MRecord(0x10, 10, "not a marker")),
         {"20:Marker 1", "30:keep"}},
        {"r64m of a bad size leaves no markers and the walk goes on",
         RiffChunk("cue ", LE32(1) + CuePoint(1, 10)) + RiffChunk("r64m", std::string(330, 'x')) +
             RiffChunk("LIST", adtl),
         {"10:one"}},
        {"labl texts in three encodings",
         RiffChunk("cue ", LE32(3) + CuePoint(1, 1) + CuePoint(2, 2) + CuePoint(3, 3)) +
             RiffChunk("LIST", "adtl" + Labl(1, "caf\xE9") + Labl(2, "caf\x8E") + Labl(3, "caf\xC3\xA9")),
         {"1:caf\xC3\xA9", "2:caf\xC3\xA9", "3:caf\xC3\xA9"}},
        // Counts that disagree with the chunk size must not shift the chunks after them.
        {"cue count larger than the chunk",
         RiffChunk("cue ", LE32(5) + CuePoint(1, 40)) + RiffChunk("LIST", adtl), {"40:one"}},
        {"negative cue count", RiffChunk("cue ", LE32(0xFFFFFFFF) + CuePoint(1, 40)), {}},
        {"cue count smaller than the chunk",
         RiffChunk("cue ", LE32(1) + CuePoint(1, 40) + CuePoint(2, 80)) + RiffChunk("LIST", adtl), {"40:one"}},
        {"MARK count larger than the chunk",
         RiffChunk("MARK", MarkChunkBody({{7, "m"}}, 3, false)) + RiffChunk("cue ", LE32(1) + CuePoint(1, 10)),
         {"7:m"}},
        // As if added one by one: each before the first at or after its
        // position, numbered in the cue chunk's order.
        {"points running backwards, with ties and a label that takes a number",
         RiffChunk("cue ", LE32(4) + CuePoint(1, 30) + CuePoint(2, 20) + CuePoint(3, 20) + CuePoint(4, 10)) +
             RiffChunk("LIST", "adtl" + Labl(2, "Marker 1")),
         {"10:Marker 3", "20:Marker 2", "20:Marker 1", "30:Marker 1"}},
        {"labl shorter than its cue identifier",
         RiffChunk("cue ", LE32(1) + CuePoint(1, 10)) + RiffChunk("LIST", "adtl" + RiffChunk("labl", "ab")),
         {"10:Marker 1"}},
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("markers.wav");
        // The chunks under test sit between fmt and data, so a walk that loses its place would
        // also miss what follows them.
        WriteFile(path, WaveFile(Fmt() + c.chunks + Data(2000)));
        MetaData metadata;
        ASSERT_TRUE(ExtractWAVMetaData(path, metadata));
        EXPECT_EQ(DescribeMarkers(metadata.Markers()), c.markers);
    }
}

TEST(WAVFile, MetadataChunksAfterAMiscountedChunkAreRead)
{
    // bext after a MARK whose count claims more than it holds: the walk follows
    // the chunk sizes, so the bext and the extra chunk are still found.
    ScratchFolder dir;
    const std::string bext = "Description" + std::string(700, '\0');
    // The MARK chunk holds one marker but claims nine; trusting the count would run into the bext
    // chunk.
    WriteFile(dir.File("a.wav"), WaveFile(Fmt() + RiffChunk("MARK", MarkChunkBody({{7, "m"}}, 9, false)) +
                                          RiffChunk("bext", bext) + RiffChunk("iXML", "<x/>") + Data(20)));
    MetaData metadata;
    ASSERT_TRUE(ExtractWAVMetaData(dir.File("a.wav"), metadata));
    EXPECT_EQ(metadata.Bext().Description(), "Description");
    // Chunks without a field of their own are kept as records in the WAV implementation, which the
    // generic metadata does not expose.
    const auto* wav = dynamic_cast<const MetaDataImplWAV*>(&metadata.Impl());
    ASSERT_NE(wav, nullptr);
    ASSERT_NE(wav->FindRecord(PN::FourCC("iXML")), nullptr);
    EXPECT_EQ(*wav->FindRecord(PN::FourCC("iXML")), "<x/>");
}

TEST(WAVFile, RF64FromFFmpegWithBextAndTitle)
{
    ScratchFolder dir;
    const std::string path = dir.File("rf.wav");
    // The option forces RF64 although the file is small. 0.75 s at 22050 Hz is 16537.5 frames, so
    // the expected count is taken from soxi instead of being written down here.
    ASSERT_EQ(MakeFixture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.75:r=22050", "-rf64",
                           "always", "-write_bext", "1", "-metadata", "title=X", "-metadata", "originator=Orig",
                           "-metadata", "description=Desc", path}), "");
    ASSERT_EQ(ReadFile(path).substr(0, 4), "RF64");
    const ToolResult soxi = RunToolQuietly({"soxi", "-s", path});
    ASSERT_EQ(soxi.exitCode, 0);

    WAVFile file(path, true);
    EXPECT_TRUE(file.IsRF64());
    EXPECT_EQ(file.FrameCount(), std::stoull(soxi.out));
    EXPECT_EQ(file.FrameRate(), 22050u);
    EXPECT_EQ(file.ChannelCount(), 1);
    EXPECT_EQ(file.BytesPerSample(), 2);
    // Mono at two bytes a sample, so a frame is two bytes.
    EXPECT_EQ(file.DataSize(), file.FrameCount() * 2);

    const MetaData metadata = file.ToMetaData();
    EXPECT_EQ(metadata.Title(), "X");
    EXPECT_EQ(metadata.Bext().Description(), "Desc");
    EXPECT_EQ(metadata.Bext().Originator(), "Orig");
    EXPECT_EQ(metadata.Bext().Data().size(), BextChunk::kMinSize);
}

TEST(WAVFile, CuePointsFromLibsndfile)
{
    ScratchFolder dir;
    const std::string path = dir.File("cues.wav");
    // The points are given out of order: numbers follow the order in the file, while the list is
    // sorted by position, so the point at 100 comes first but is Marker 2.
    ASSERT_TRUE(WriteWithLibsndfile(path, SF_FORMAT_WAV, 1000, {{300, "a"}, {100, "b"}}));
    MetaData metadata;
    ASSERT_TRUE(ExtractWAVMetaData(path, metadata));
    // libsndfile writes no labels: the points get numbered names.
    EXPECT_EQ(DescribeMarkers(metadata.Markers()), (std::vector<std::string>{"100:Marker 2", "300:Marker 1"}));

    // With labels added behind libsndfile's chunks (cue identifiers 1 and 2),
    // the names are the labels.
    std::string bytes = ReadFile(path);
    bytes += RiffChunk("LIST", "adtl" + Labl(1, "first") + Labl(2, "second"));
    // The RIFF size at offset 4 leaves out the 8 bytes up to and including itself, and has to grow
    // with the appended list.
    bytes.replace(4, 4, LE32(uint32_t(bytes.size() - 8)));
    WriteFile(path, bytes);
    // Confirms that libsndfile still opens the patched file, so the label check rests on a usable
    // one.
    ASSERT_EQ(RunToolQuietly({"sndfile-info", path}).exitCode, 0);
    ASSERT_TRUE(ExtractWAVMetaData(path, metadata));
    EXPECT_EQ(DescribeMarkers(metadata.Markers()), (std::vector<std::string>{"100:second", "300:first"}));
}

TEST(WAVFile, AMBLayoutFromSox)
{
    ScratchFolder dir;
    const std::string path = dir.File("b.amb");
    ASSERT_EQ(
        MakeFixture({"sox", "-n", "-r", "32000", "-b", "16", "-c", "4", path, "synth", "0.25", "sine", "300"}), "");
    const ToolResult soxi = RunToolQuietly({"soxi", "-s", path});
    ASSERT_EQ(soxi.exitCode, 0);
    // The samples alone, without a header, to be compared with the bytes in the file.
    const ToolResult raw = RunToolQuietly({"sox", path, "-t", "raw", "-"});
    ASSERT_EQ(raw.exitCode, 0);

    PN::SampleTime frames = 0;
    int64_t offset = 0;
    int bytes = 0, channels = 0;
    double rate = 0;
    ASSERT_TRUE(ReadWAVLayout(path, frames, offset, bytes, rate, channels));
    EXPECT_EQ(frames, std::stoll(soxi.out));
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(rate, 32000);
    EXPECT_EQ(bytes, 2);
    // The samples sox decodes are the bytes at the data offset.
    const std::string file = ReadFile(path);
    // Without enough bytes substr would return a shorter string, or throw when the offset lies
    // past the end.
    ASSERT_GE(file.size(), size_t(offset) + raw.out.size());
    EXPECT_EQ(file.substr(size_t(offset), raw.out.size()), raw.out);
    // 0.25 s at 32000 Hz is 8000 frames; four channels of two bytes make 64000 bytes.
    EXPECT_EQ(raw.out.size(), size_t(frames) * 4 * 2);
}

// The extensible header's channel mask is read with its channel count; the
// plain header names no layout.
TEST(WAVFile, SpeakerLayoutFromTheExtensibleHeader)
{
    // Turns a plain fmt body into the extensible form: the tag becomes 0xFFFE, and 22 more bytes
    // are announced, 2 for the valid bits, 4 for the mask and 16 for the subformat.
    const auto extensible = [](int channels, uint32_t mask) {
        std::string body = FmtBody(channels, 48000, 16);
        body.replace(0, 2, LE16(0xFFFE));
        // The length 14 is needed because the string begins with a zero byte, where a plain C
        // string would end.
        body += LE16(22) + LE16(16) + LE32(mask) + LE16(1) +
                std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
        return RiffChunk("fmt ", body);
    };
    // 0x60F has six bits set, one for each channel. A mask of 0 in an extensible header still
    // reports the channel count, whereas the plain header reports 0 channels although the file has
    // six.
    struct Case {
        const char* name;
        std::string fmt;
        int channels;
        uint32_t mask;
    } cases[] = {
        {"5.1 side", extensible(6, 0x60F), 6, 0x60F},
        {"no speakers", extensible(4, 0), 4, 0},
        {"plain", Fmt(6, 48000, 16), 0, 0},
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("layout.wav");
        // 24 bytes hold whole frames in each case: two of six channels or three of four.
        WriteFile(path, WaveFile(c.fmt + Data(24)));
        WAVFile file(path, true);
        EXPECT_EQ(file.SpeakerLayout().channels, c.channels);
        EXPECT_EQ(file.SpeakerLayout().mask, c.mask);
        // The layout must also survive the step into the metadata.
        EXPECT_EQ(file.ToMetaData().SpeakerLayout(), file.SpeakerLayout());
    }
}

// An unknown chunk larger than the limit is kept by reference, not read; a
// rewrite of the file copies its bytes from the old file.
TEST(WAVFile, LargeUnknownChunksAreKeptByReference)
{
    ScratchFolder dir;
    const std::string path = dir.File("junk.wav");
    std::string large(kChunkReferenceThreshold + 3, 'x');
    // The rest is all the same letter, so a distinct start is what reveals a copy taken from a
    // wrong offset.
    large.replace(0, 4, "HEAD");
    const std::string small = "tiny";
    WriteFile(path, WaveFile(Fmt() + Data(8) + RiffChunk("bigg", large) + RiffChunk("smal", small)));
    {
        // The WAVFile is gone after this statement, so the metadata has to keep the reference
        // usable by itself.
        const MetaData metadata = WAVFile(path, true).ToMetaData();
        const auto& tags = dynamic_cast<const MetaDataImplWAV&>(metadata.Impl());
        ASSERT_EQ(tags.References().size(), 1u);
        EXPECT_EQ(tags.References()[0].key, FourCC("bigg"));
        EXPECT_EQ(tags.References()[0].size, large.size());
        ASSERT_NE(tags.FindRecord(FourCC("smal")), nullptr);
        // A chunk is either a record or a reference, so the large one must not turn up among the
        // records as well.
        EXPECT_EQ(tags.FindRecord(FourCC("bigg")), nullptr);
        // Read now, written after the file is gone from its folder.
        ASSERT_EQ(::unlink(path.c_str()), 0);
        // This new file has no bigg chunk, so the bytes found later can only come from the
        // unlinked one, whose data POSIX keeps while it is held open.
        WriteFile(path, WaveFile(Fmt() + Data(8)));
        // The rewrite uses a copy, so the reference has to work from there too.
        MetaData marked = metadata;
        marked.SetTitle("again");
        std::string error;
        ASSERT_TRUE(RewriteWAVMetadata(path, marked, &error)) << error;
    }
    const std::string bytes = ReadFile(path);
    const int64_t at = FindChunk(bytes, "bigg");
    ASSERT_GE(at, 0);
    // The size field follows the four name bytes and gives the length without any pad byte; the
    // body starts at offset 8.
    EXPECT_EQ(bytes.substr(size_t(at) + 4, 4), LE32(uint32_t(large.size())));
    EXPECT_EQ(bytes.substr(size_t(at) + 8, large.size()), large);
    EXPECT_EQ(bytes.substr(4, 4), LE32(uint32_t(bytes.size() - 8)));
    // The new title must have been written along with the copied chunk.
    EXPECT_EQ(WAVFile(path, true).ToMetaData().Title(), "again");
}
