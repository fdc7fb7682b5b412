/*
 * Checks reading and writing of the tags in a CAF file's info chunk, and of the chunk that names
 * its speakers. Crafted files cover wrong sizes and counts, while ffmpeg, sox and libsndfile
 * supply real ones. After a write, sox and ffmpeg decode the file again, so that tags leaking into
 * the sound would show. Much turns on the data chunk: its size may be -1, meaning that it runs to
 * the end of the file, and an info chunk behind it is then out of reach.
 */
#include "SoundFile/CAFFile.h"
#include "SoundFile/support/ChunkTestSupport.h"

#include <gtest/gtest.h>

#include <sndfile.h>

using namespace PN;
using namespace PN::ChunkTest;

namespace {

// The size is given apart from the body so that a case can state one that is too large, negative
// or open-ended.
std::string CafChunk(const std::string& type, const std::string& body, int64_t size)
{
    return type + BE64(uint64_t(size)) + body;
}
std::string CafChunk(const std::string& type, const std::string& body)
{
    return CafChunk(type, body, int64_t(body.size()));
}

// The count is of key and value pairs, not of strings, and is passed separately so that it can
// disagree with the texts.
std::string Info(const std::vector<std::string>& texts, uint32_t count)
{
    std::string body = BE32(count);
    for (const std::string& text : texts)
        body += text + '\0';
    return CafChunk("info", body);
}

std::string Caf(const std::string& chunks, uint16_t version = 1) { return "caff" + BE16(version) + BE16(0) + chunks; }

std::string Tags(const MetaData& m)
{
    return m.Title() + "|" + m.Artist() + "|" + m.Year() + "|" + std::to_string(m.TrackNumber()) + "/" +
           std::to_string(m.TrackCount());
}

} // namespace

TEST(CAFFile, CraftedFiles)
{
    const std::string desc = CafChunk("desc", std::string(32, '\0'));
    struct Case {
        const char* name;
        std::string bytes;
        // False does not mean that the metadata is untouched: where the count exceeds the entries,
        // the title read before the failure stays.
        bool found;
        std::string tags; // after reading into metadata whose track count is 9
    } cases[] = {
        {"info before data", Caf(desc + Info({"title", "T", "artist", "A"}, 2) + CafChunk("data", "1234")), true,
         "T|A||0/9"},
        {"info after data", Caf(desc + CafChunk("data", "1234") + Info({"year", "1999"}, 1)), true, "||1999|0/9"},
        {"only the first info", Caf(Info({"title", "one"}, 1) + Info({"title", "two"}, 1)), true, "one|||0/9"},
        {"keys are case-sensitive", Caf(Info({"Title", "T", "title", "t"}, 2)), true, "t|||0/9"},
        {"track alone", Caf(Info({"track number", "7"}, 1)), true, "|||7/9"},
        {"track with a slash", Caf(Info({"track number", "7/"}, 1)), true, "|||7/0"},
        {"track and count", Caf(Info({"track number", "3/12"}, 1)), true, "|||3/12"},
        {"track too large for int", Caf(Info({"track number", "99999999999/2"}, 1)), true, "|||2147483647/2"},
        {"version 2", Caf(Info({"title", "T"}, 1), 2), false, "|||0/9"},
        {"not CAF", WaveFile(""), false, "|||0/9"},
        {"data to the end of the file", Caf(desc + CafChunk("data", "1234", -1) + Info({"title", "T"}, 1)), false,
         "|||0/9"},
        {"negative size", Caf(CafChunk("free", "", -24) + Info({"title", "T"}, 1)), false, "|||0/9"},
        {"size beyond the file", Caf(CafChunk("free", "abc", 1000) + Info({"title", "T"}, 1)), false, "|||0/9"},
        {"count larger than the entries", Caf(Info({"title", "T", "artist"}, 1000)), false, "T|||0/9"},
        {"entry without its zero", Caf(CafChunk("info", BE32(1) + "title")), false, "|||0/9"},
        {"info too short for its count", Caf(CafChunk("info", "ab")), false, "|||0/9"},
        {"no info", Caf(desc + CafChunk("data", "1234")), false, "|||0/9"},
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("crafted.caf");
        WriteFile(path, c.bytes);
        MetaData metadata;
        // A count set beforehand tells a tag that names no count from one that clears it: "7"
        // leaves 7/9, while "7/" gives 7/0. A number too large for int is held at 2147483647.
        metadata.SetTrackCount(9);
        EXPECT_EQ(ExtractCAFMetaData(path, metadata), c.found);
        EXPECT_EQ(Tags(metadata), c.tags);
    }
}

TEST(CAFFile, FilesAndPipesFromFFmpeg)
{
    ScratchFolder dir;
    const std::vector<std::string> input = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.2"};
    // The output options go behind the shared input because ffmpeg applies options to the next
    // file named.
    auto command = [&](std::vector<std::string> tail) {
        std::vector<std::string> args = input;
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    const std::string file = dir.File("file.caf");
    ASSERT_EQ(MakeFixture(command({"-metadata", "title=T", "-metadata", "artist=A", "-y", file})), "");

    // Written to a pipe, the data chunk's size is -1.
    const ToolResult piped = RunToolQuietly(command({"-metadata", "title=P", "-f", "caf", "pipe:1"}));
    ASSERT_EQ(piped.exitCode, 0);
    const std::string pipe = dir.File("pipe.caf");
    WriteFile(pipe, piped.out);
    // The bitexact flag keeps ffmpeg from adding its own encoder tag, which would give this file
    // an info chunk as well.
    const ToolResult bare = RunToolQuietly(command({"-fflags", "+bitexact", "-f", "caf", "pipe:1"}));
    ASSERT_EQ(bare.exitCode, 0);
    const std::string untagged = dir.File("bare.caf");
    WriteFile(untagged, bare.out);
    // Confirms that a pipe really yields a data size of -1, which is all ones in 64 bits.
    ASSERT_NE(bare.out.find(std::string("data") + BE64(uint64_t(-1))), std::string::npos);

    MetaData metadata;
    ASSERT_TRUE(ExtractCAFMetaData(file, metadata));
    EXPECT_EQ(Tags(metadata), "T|A||0/0");
    MetaData fromPipe;
    // The tags are found despite the open-ended data chunk, so ffmpeg must have put the info chunk
    // before it; the crafted case with the opposite order finds nothing.
    ASSERT_TRUE(ExtractCAFMetaData(pipe, fromPipe));
    EXPECT_EQ(fromPipe.Title(), "P");
    MetaData none;
    EXPECT_FALSE(ExtractCAFMetaData(untagged, none));
}

TEST(CAFFile, InfoChunkLayout)
{
    MetaData metadata;
    metadata.SetArtist("Band");
    metadata.SetTrackNumber(3);
    metadata.SetTrackCount(12);
    const std::vector<std::string> texts = MakeCAFInfoStrings(metadata);
    EXPECT_EQ(texts, (std::vector<std::string>{"artist", "Band", "track number", "3/12"}));
    // Four bytes hold the count, and the strings follow with a zero each: 4 + 7 + 5 + 13 + 5 = 34.
    // The chunk's own header is not included.
    EXPECT_EQ(CAFInfoChunkSize(texts), 4u + 7 + 5 + 13 + 5);

    MetaData countOnly;
    countOnly.SetTrackCount(5);
    // The count is written only as part of the track number's entry, so alone it gives no strings.
    EXPECT_TRUE(MakeCAFInfoStrings(countOnly).empty());
}

TEST(CAFFile, WrittenTagsAreReadByFFprobe)
{
    ScratchFolder dir;
    MetaData metadata;
    metadata.SetTitle("Title T");
    metadata.SetYear("2001");
    metadata.SetTrackNumber(3);
    metadata.SetTrackCount(12);

    const std::string path = dir.File("export.caf");
    ASSERT_TRUE(WriteWithLibsndfile(path, SF_FORMAT_CAF, 800, {}));
    const std::string rawBefore = RunToolQuietly({"sox", "-t", "caf", path, "-t", "raw", "-"}).out;
    std::string error;
    ASSERT_TRUE(WriteCAFMetaData(path, metadata, &error)) << error;
    // If sox failed both times, two empty outputs would compare equal; this check rules that out.
    EXPECT_FALSE(rawBefore.empty());
    EXPECT_EQ(RunToolQuietly({"sox", "-t", "caf", path, "-t", "raw", "-"}).out, rawBefore);
    const ToolResult probe = RunToolQuietly(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags:stream=nb_frames", "-of", "default=nw=1", path});
    EXPECT_NE(probe.out.find("TAG:title=Title T"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("TAG:track number=3/12"), std::string::npos) << probe.out;
    // A larger number would mean that the appended chunk is being taken for samples.
    EXPECT_NE(probe.out.find("nb_frames=800"), std::string::npos) << probe.out;
    MetaData read;
    ASSERT_TRUE(ExtractCAFMetaData(path, read));
    EXPECT_EQ(Tags(read), "Title T||2001|3/12");

    // A file whose data runs to the end gets its real data size before the
    // info chunk is appended, so the tags do not become samples.
    const ToolResult piped = RunToolQuietly(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.1", "-fflags", "+bitexact", "-f", "caf", "pipe:1"});
    const std::string pipe = dir.File("pipe.caf");
    WriteFile(pipe, piped.out);
    const std::vector<std::string> decode = {"ffmpeg", "-v", "error", "-i", pipe, "-f", "s16le", "-"};
    const std::string samplesBefore = RunToolQuietly(decode).out;
    ASSERT_TRUE(WriteCAFMetaData(pipe, metadata, &error)) << error;
    EXPECT_FALSE(samplesBefore.empty());
    EXPECT_EQ(RunToolQuietly(decode).out, samplesBefore);
    // The file grows by the 12-byte chunk header, 4 for the type and 8 for the size, and by the
    // info body. Correcting the data size adds nothing, since it is stored in the field already
    // there.
    EXPECT_EQ(piped.out.size(), ReadFile(pipe).size() - 12 - CAFInfoChunkSize(MakeCAFInfoStrings(metadata)));
    // Success here depends on the corrected data size: behind a size of -1 the info chunk would
    // not be found.
    ASSERT_TRUE(ExtractCAFMetaData(pipe, read));

    // Empty metadata, or a file that is not CAF: nothing changes.
    const std::string before = ReadFile(path);
    EXPECT_TRUE(WriteCAFMetaData(path, MetaData()));
    EXPECT_EQ(ReadFile(path), before);
    WriteFile(path, WaveFile(""));
    EXPECT_FALSE(WriteCAFMetaData(path, metadata, &error));
    EXPECT_EQ(error, "not a CAF file");
    EXPECT_EQ(ReadFile(path), WaveFile(""));
}

// The sample writer names no speakers: two channels or more get a "chan"
// chunk with the document's mask (the usual one where it came with none),
// once however often the tags are written. Without one, ffprobe calls even
// two channels unknown.
TEST(CAFFile, SpeakersOfTwoChannelsOrMoreAreNamed)
{
    ScratchFolder dir;
    struct Case {
        const char* name;
        int channels;
        // 0x60F has six bits set, one for each of the six channels.
        uint32_t mask; // 0: the document named none
        std::string layout; // as ffprobe names it; empty: not asked
    } cases[] = {
        {"5.1 with side speakers", 6, 0x60F, "5.1(side)"},
        {"5.1 named by nobody", 6, 0, "5.1"},
        {"stereo named by nobody", 2, 0, "stereo"},
        {"mono needs no chunk", 1, 0, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(std::string(c.name) + ".caf");
        ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "48000", "-c", std::to_string(c.channels), "-b", "16", path, "synth",
                               "0.1", "sine", "440"}), "");
        MetaData metadata;
        metadata.SetTitle("T");
        // With a mask of 0 no layout is set, so the writer has to go by the channel count: six
        // channels become 5.1 and two become stereo.
        if (c.mask != 0)
            metadata.SetSpeakerLayout({c.channels, c.mask});
        std::string error;
        ASSERT_TRUE(WriteCAFMetaData(path, metadata, &error)) << error;
        // The second write meets the chunk left by the first. Adding another would make the count
        // below 2.
        ASSERT_TRUE(WriteCAFMetaData(path, metadata, &error)) << error;
        const ToolResult probe = RunToolQuietly(
            {"ffprobe", "-v", "error", "-show_entries", "stream=channel_layout", "-of", "default=nw=1:nk=1", path});
        if (!c.layout.empty()) {
            EXPECT_EQ(probe.out, c.layout + "\n") << c.name;
        }
        const std::string bytes = ReadFile(path);
        size_t chunks = 0;
        // Counts the four letters over the whole file instead of walking the chunks, and resumes
        // one byte after each match so that the search moves on.
        for (size_t at = bytes.find("chan"); at != std::string::npos; at = bytes.find("chan", at + 1))
            ++chunks;
        EXPECT_EQ(chunks, c.channels >= 2 ? 1u : 0u) << c.name;
    }
}
