/*
 * Checks reading, rewriting and converting of AIFF files, both on bytes built in memory and on
 * files made or read by libsndfile, sox and ffmpeg's tools. A typical test writes a file to a
 * scratch folder, runs the code on its path or descriptor, then compares markers, record keys,
 * sizes or decoded samples. Markers are compared as "position:name" text and the text records by
 * their keys. For a refusal, the tests also check that the file or the caller's metadata stayed as
 * it was.
 */
#include "SoundFile/AIFFFile.h"
#include "SoundFile/support/ChunkTestSupport.h"

#include "MetaData/MetaDataImplAIFF.h"
#include "MetaData/MetaDataImplWAV.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <stdexcept>

#include <fcntl.h>

using namespace PN;
using namespace PN::ChunkTest;

namespace {

// The body is 2 + 4 + 2 + 10 = 18 bytes: one channel, no frames, 16 bits and a sample rate left at
// zero.
std::string Comm() { return AiffChunk("COMM", BE16(1) + BE32(0) + BE16(16) + std::string(10, '\0')); }

std::vector<std::string> RecordKeys(const MetaData& metadata)
{
    std::vector<std::string> keys;
    if (const auto* aiff = dynamic_cast<const MetaDataImplAIFF*>(&metadata.Impl()))
        for (const TextRecord& record : aiff->Records())
            keys.push_back(record.key.ToString());
    return keys;
}

// An empty result means that the constructor accepted the file. Only std::runtime_error becomes
// text; an exception of another kind escapes and fails the test.
std::string ReadError(const std::string& path)
{
    try {
        AIFFFile file(path);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

} // namespace

TEST(AIFFFile, CraftedFiles)
{
    // Several sizes sit around the 8-byte chunk header. A FORM size of 8 leaves 4 bytes after
    // "AIFF", too few for a header, so the APPL chunk behind it must not be found. In the wrapping
    // case, 0xFFFFFFF9 + 8 is 1 in 32 bits, which would look small enough to fit.
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
        // Ascending by position, whatever the order in the file: the first case stores 20 before
        // 10 and expects "10:a", "20:b".
        std::vector<std::string> markers;
        std::vector<std::string> records;
    } cases[] = {
        {"AIFF with markers", FormFile(Comm() + AiffChunk("MARK", MarkChunkBody({{20, "b"}, {10, "a"}}, 2, true))), "",
         {"10:a", "20:b"}, {}},
        {"AIFC reads alike", FormFile(AiffChunk("MARK", MarkChunkBody({{5, "x"}}, 1, true)), "AIFC"), "", {"5:x"}, {}},
        {"other form type", FormFile("", "WAVE"), "wrong type", {}, {}},
        {"RIFF file", WaveFile(""), "wrong tag", {}, {}},
        {"FORM too small for chunks", "FORM" + BE32(8) + "AIFF" + AiffChunk("APPL", "data"), "", {}, {}},
        {"7 bytes left over", FormFile(AiffChunk("APPL", "ab") + std::string(7, 'z')), "", {}, {"APPL"}},
        {"repeated unknown chunks are all kept", FormFile(AiffChunk("APPL", "one") + AiffChunk("APPL", "two")), "",
         {}, {"APPL", "APPL"}},
        {"Mac Roman and UTF-8 names",
         FormFile(AiffChunk("MARK", MarkChunkBody({{1, "caf\x8E"}, {2, "caf\xC3\xA9"}}, 2, true))), "",
         {"1:caf\xC3\xA9", "2:caf\xC3\xA9"}, {}},
        {"bytes after the FORM", FormFile(AiffChunk("APPL", "ab")) + AiffChunk("JUNK", "x"), "", {}, {"APPL"}},
        // A chunk that runs past the end ends the walk; what came before stays.
        {"chunk larger than what remains",
         FormFile(AiffChunk("MARK", MarkChunkBody({{3, "m"}}, 1, true)) + "APPL" + BE32(100) + "short"), "", {"3:m"},
         {}},
        // A size whose "+ 8" wraps in 32 bits must still be too large.
        {"size that wraps", FormFile(AiffChunk("NAME", "n") + "APPL" + BE32(0xFFFFFFF9) + std::string(16, 'x')), "",
         {}, {"NAME"}},
        // A FORM that claims 4 GiB in a small file: the file's length bounds the walk.
        {"lying FORM size",
         "FORM" + BE32(0xFFFFFFF0) + "AIFF" + AiffChunk("NAME", "n") + "APPL" + BE32(0xF0000000) +
             std::string(64, 'x'),
         "", {}, {"NAME"}},
        {"MARK count larger than the chunk",
         FormFile(AiffChunk("MARK", MarkChunkBody({{3, "m"}}, 40, true)) + AiffChunk("NAME", "n")), "", {"3:m"},
         {"NAME"}},
        {"truncated header", "FORM" + BE32(4), "could not read", {}, {}},
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("crafted.aiff");
        WriteFile(path, c.bytes);
        EXPECT_EQ(ReadError(path), c.error);
        MetaData metadata;
        // A title set beforehand shows whether a refused file leaves the caller's metadata alone.
        // For accepted files it is not checked.
        metadata.SetTitle("kept");
        EXPECT_EQ(ExtractAIFFMetaData(path, metadata), c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(metadata.Title(), "kept");
            continue;
        }
        EXPECT_EQ(DescribeMarkers(metadata.Markers()), c.markers);
        EXPECT_EQ(RecordKeys(metadata), c.records);
    }
}

TEST(AIFFFile, MarkersFromLibsndfileAndTagsFromFFmpeg)
{
    ScratchFolder dir;
    const std::string marked = dir.File("marked.aiff");
    ASSERT_TRUE(WriteWithLibsndfile(marked, SF_FORMAT_AIFF, 1000, {{600, "Later"}, {100, "Cue one"}}));
    MetaData metadata;
    ASSERT_TRUE(ExtractAIFFMetaData(marked, metadata));
    EXPECT_EQ(DescribeMarkers(metadata.Markers()), (std::vector<std::string>{"100:Cue one", "600:Later"}));

    const std::string tagged = dir.File("tagged.aiff");
    ASSERT_EQ(MakeFixture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.2", "-write_id3v2", "1",
                           "-metadata", "title=Tagged", "-metadata", "artist=Someone", tagged}), "");
    // The same object is filled again and still holds the two markers of the first file. The
    // Empty() check below therefore shows that reading replaces old markers even when the new file
    // has none.
    ASSERT_TRUE(ExtractAIFFMetaData(tagged, metadata));
    EXPECT_EQ(metadata.Title(), "Tagged");
    EXPECT_EQ(metadata.Artist(), "Someone");
    EXPECT_TRUE(metadata.Markers().Empty());
}

TEST(AIFFFile, MarkersChunkBytes)
{
    // The name "ab" takes a length byte, two letters and a pad byte, an even 4 in all. The literal
    // is split because "\x02ab" would be read as one hex escape, and the explicit length keeps the
    // final zero.
    EXPECT_EQ(MakeMarkersChunk(Markers({Marker(7, "ab")}, false)),
              BE16(1) + BE16(1) + BE32(7) + std::string("\x02" "ab\0", 4));
    const std::string longName = MakeMarkersChunk(Markers({Marker(1, "x"), Marker(2, std::string(300, 'n'))}, false));
    // The sum is 2 + 8 + 262 = 272. The 300-letter name is cut to 255, the most its length byte
    // can count, and with that byte makes an even 256, so no pad follows.
    EXPECT_EQ(longName.size(), 2 + (6 + 2) + (6 + 256));
    EXPECT_EQ(longName.substr(10, 4), BE16(2) + BE32(2).substr(0, 2));
    // The second marker starts at 10, and its ID and position take 6 bytes. Without the cast, 255
    // would read as -1 where char is signed.
    EXPECT_EQ(uint8_t(longName[16]), 255);
    EXPECT_EQ(MakeMarkersChunk(Markers()), "");
}

TEST(AIFFFile, RewriteIsReadByOutsideTools)
{
    ScratchFolder dir;
    const std::string path = dir.File("export.aiff");
    ASSERT_TRUE(WriteWithLibsndfile(path, SF_FORMAT_AIFF, 4000, {}));
    const std::string rawBefore = RunToolQuietly({"sox", path, "-t", "raw", "-"}).out;

    // Tags of a WAV file, as an export of a document read from WAV carries them.
    MetaData metadata(std::make_unique<MetaDataImplWAV>(), BextChunk(), SNDMRecords());
    metadata.SetTitle("Title T");
    metadata.SetTimeReference(44100);
    SNDMRecords sndm;
    sndm.Set(PN::FourCC(0xA9524154), "4");
    metadata.SetSNDMRecords(sndm);
    metadata.SetMarkers(Markers({Marker(30, "a"), Marker(3000, "zz")}, false));
    std::string error;
    ASSERT_TRUE(RewriteAIFFMetadata(path, metadata, &error)) << error;

    const std::string bytes = ReadFile(path);
    // The FORM size leaves out its own tag and size field, 8 bytes, and has to grow with the added
    // chunks.
    EXPECT_EQ(bytes.substr(4, 4), BE32(uint32_t(bytes.size() - 8)));
    const ToolResult info = RunToolQuietly({"sndfile-info", path});
    EXPECT_NE(info.out.find("Mark ID  : 2"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Position : 3000"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Name     : zz"), std::string::npos) << info.out;
    const ToolResult probe =
        RunToolQuietly({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "default=nw=1", path});
    EXPECT_EQ(probe.out, "TAG:title=Title T\n");
    EXPECT_EQ(RunToolQuietly({"soxi", "-s", path}).out, "4000\n");
    EXPECT_EQ(RunToolQuietly({"sox", path, "-t", "raw", "-"}).out, rawBefore);

    MetaData read;
    ASSERT_TRUE(ExtractAIFFMetaData(path, read));
    EXPECT_EQ(read.Title(), "Title T");
    EXPECT_EQ(DescribeMarkers(read.Markers()), (std::vector<std::string>{"30:a", "3000:zz"}));
    EXPECT_EQ(read.TimeReference(), 44100); // through the region record
    EXPECT_EQ(RecordKeys(read), (std::vector<std::string>{"regn"}));
    ASSERT_EQ(read.SNDMRecords().size(), 1u);

    // Read and written again, the records come back once each.
    const std::string again = dir.File("again.aiff");
    // With ten frames, the markers at 30 and 3000 lie past the end of the sound; the rewrite must
    // still succeed.
    ASSERT_TRUE(WriteWithLibsndfile(again, SF_FORMAT_AIFF, 10, {}));
    ASSERT_TRUE(RewriteAIFFMetadata(again, read));
    MetaData twice;
    ASSERT_TRUE(ExtractAIFFMetaData(again, twice));
    // The metadata carries the time reference both as a value and as its "regn" record. Writing
    // each of them would give two "regn" keys here.
    EXPECT_EQ(RecordKeys(twice), RecordKeys(read));
    EXPECT_EQ(twice.TimeReference(), 44100);
}

TEST(AIFFFile, RewriteEdgeCases)
{
    ScratchFolder dir;
    const std::string path = dir.File("e.aiff");

    // Nothing to write: the file stays as it is.
    const std::string plain = FormFile(Comm() + AiffChunk("SSND", std::string(9, 'x'), false));
    // Left without its pad byte, the file is 12 + 26 + 17 = 55 bytes long and its FORM size is 47.
    WriteFile(path, plain);
    EXPECT_TRUE(RewriteAIFFMetadata(path, MetaData()));
    EXPECT_EQ(ReadFile(path), plain);

    // An odd FORM size: the chunks start on the next even offset and the FORM
    // counts the pad byte.
    MetaData marked;
    marked.SetMarkers(Markers({Marker(1, "ab")}, false));
    ASSERT_TRUE(RewriteAIFFMetadata(path, marked));
    const std::string bytes = ReadFile(path);
    // The body is 2 for the count, 2 for the ID, 4 for the position and 4 for the padded name.
    // That makes 55 + 1 + 8 + 12 = 76 bytes and a new FORM size of 68.
    ASSERT_EQ(bytes.size(), plain.size() + 1 + 8 + 12);
    EXPECT_EQ(bytes.substr(plain.size() + 1, 8), "MARK" + BE32(12));
    EXPECT_EQ(bytes.substr(4, 4), BE32(uint32_t(bytes.size() - 8)));

    // Failures report and leave the file alone.
    struct Case {
        // Rewriting is stricter than reading: a FORM size beyond the end of the file is accepted
        // in CraftedFiles but refused here.
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"not AIFF", WaveFile(""), "wrong tag"},
        {"FORM size beyond the file", "FORM" + BE32(500) + "AIFF" + Comm(), "the FORM size exceeds the file length"},
        {"other form type", FormFile("", "8SVX"), "wrong type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        std::string error;
        EXPECT_FALSE(RewriteAIFFMetadata(path, marked, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ReadFile(path), c.bytes);
    }
}

// A plain AIFF file becomes AIFF-C: "AIFC", its version chunk, a "COMM" that
// names the coding "NONE", the samples and chunks after it as they were;
// an AIFC file stays as it is, and another file is refused untouched.
TEST(AIFFFile, ConversionToAIFC)
{
    ScratchFolder dir;
    const std::string path = dir.File("plain.aiff");
    ASSERT_TRUE(WriteWithLibsndfile(path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1001, {{10, "first"}}));
    const std::string before = ReadFile(path);
    const std::string raw = RunToolQuietly({"sox", path, "-t", "raw", "-"}).out;
    {
        FDHandle file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        ConvertToAIFC(file.FD(), path);
    }
    const std::string after = ReadFile(path);
    EXPECT_EQ(after.substr(8, 4), "AIFC");
    // The version chunk adds 8 + 4 = 12 bytes and "COMM" grows by 20, from 18 to 38.
    EXPECT_EQ(after.size(), before.size() + 32);
    EXPECT_EQ(after.substr(4, 4), BE32(uint32_t(after.size() - 8)));
    const int64_t version = FindChunk(after, "FVER");
    ASSERT_GE(version, 0);
    EXPECT_EQ(after.substr(size_t(version) + 4, 8), BE32(4) + BE32(0xA2805140));
    const int64_t common = FindChunk(after, "COMM");
    ASSERT_GE(common, 0);
    EXPECT_EQ(after.substr(size_t(common) + 4, 4), BE32(38));
    // The coding follows the 8-byte chunk header and the 18 bytes of a plain "COMM": 8 + 18 = 26.
    EXPECT_EQ(after.substr(size_t(common) + 26, 4), "NONE");
    EXPECT_EQ(RunToolQuietly({"soxi", "-t", path}).out, "aifc\n");
    EXPECT_EQ(RunToolQuietly({"sox", path, "-t", "raw", "-"}).out, raw);
    const int64_t mark = FindChunk(after, "MARK");
    ASSERT_GE(mark, 0);
    EXPECT_EQ(after.substr(size_t(mark)), before.substr(size_t(FindChunk(before, "MARK"))));

    FDHandle again(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ConvertToAIFC(again.FD(), path);
    EXPECT_EQ(ReadFile(path), after);

    const std::string wav = dir.File("not.aiff");
    // The name ends in .aiff but the content is a WAV file, so the refusal has to come from the
    // bytes.
    WriteFile(wav, WaveFile(RiffChunk("fmt ", FmtBody(1, 8000, 16)) + RiffChunk("data", "ab")));
    const std::string wavBytes = ReadFile(wav);
    FDHandle other(::open(wav.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_THROW(ConvertToAIFC(other.FD(), wav), std::runtime_error);
    EXPECT_EQ(ReadFile(wav), wavBytes);
}
