/*
 * Checks that PatchALACBitDepth sets the sample size of an ALAC entry inside an MP4 file in place
 * and touches nothing else. Small builders nest boxes by hand, from a sample entry up to a moov
 * box, so that a case can bend one size or one position. The patched file is then compared with
 * the original byte by byte: one byte differs where a patch is expected, none otherwise.
 */
#include "SoundFile/ALACPatch.h"
#include "SoundFile/support/ChunkTestSupport.h"

#include <gtest/gtest.h>

using namespace PN::ChunkTest;

namespace {

// The size counts its own 8-byte header, so an empty body gives 8.
std::string Box(const std::string& type, const std::string& body)
{
    return BE32(uint32_t(8 + body.size())) + type + body;
}

// A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes long.
std::string LargeBox(const std::string& type, const std::string& body)
{
    return BE32(1) + type + BE64(16 + body.size()) + body;
}

// Runs to the end of its parent (or of the file).
std::string OpenBox(const std::string& type, const std::string& body)
{
    return BE32(0) + type + body;
}

// An audio sample entry: reserved, data reference index, version, revision,
// vendor, channels, the sample size at body offset 18, then the rest.
std::string SampleEntry(const std::string& type, int sampleSize)
{
    // 6 + 2 + 8 + 2 = 18 bytes come before the sample size. The rate is 16.16 fixed point, and
    // 44100 << 16 needs the unsigned literal because it does not fit a signed 32-bit int.
    const std::string body = std::string(6, '\0') + BE16(1) + std::string(8, '\0') + BE16(2) +
                             BE16(uint16_t(sampleSize)) + BE16(0) + BE16(0) + BE32(44100u << 16) +
                             Box("alac", std::string(24, '\x10'));
    return Box(type, body);
}

std::string Stsd(const std::string& entries, uint32_t count = 1)
{
    return Box("stsd", BE32(0) + BE32(count) + entries);
}

// The path down to stsd is trak, mdia, minf, stbl, with sibling boxes on the way that a search has
// to step over.
std::string Track(const std::string& stsd)
{
    return Box("trak", Box("tkhd", std::string(84, '\0')) +
                           Box("mdia", Box("mdhd", std::string(24, '\0')) +
                                           Box("minf", Box("smhd", std::string(8, '\0')) +
                                                           Box("stbl", stsd + Box("stts", BE32(0) + BE32(0))))));
}

const std::string kFtyp = Box("ftyp", "M4A " + BE32(0) + "M4A mp42isom");
const std::string kMdat = Box("mdat", std::string(300, '\x55'));

TEST(ALACPatch, SetsTheSampleSizeOfALACEntriesOnly)
{
    const std::string alac16 = Stsd(SampleEntry("alac", 16));
    const std::string moovBody = Box("mvhd", std::string(100, '\0')) + Track(alac16);
    struct Case {
        const char* name;
        std::string file;
        bool patched;
    } cases[] = {
        {"one track", kFtyp + kMdat + Box("moov", moovBody), true},
        {"moov first", kFtyp + Box("moov", moovBody) + kMdat, true},
        {"64-bit moov size", kFtyp + kMdat + LargeBox("moov", moovBody), true},
        {"moov running to the end", kFtyp + kMdat + OpenBox("moov", moovBody), true},
        {"alac in the second track",
         kFtyp + Box("moov", Box("mvhd", std::string(100, '\0')) + Track(Stsd(SampleEntry("mp4a", 16))) +
                                 Track(alac16)),
         true},
        {"alac after another entry", kFtyp + Box("moov", Track(Stsd(SampleEntry("mp4a", 16) + SampleEntry("alac", 16), 2))),
         true},
        {"already 24 bits", kFtyp + Box("moov", Track(Stsd(SampleEntry("alac", 24)))), false},
        {"AAC only", kFtyp + Box("moov", Track(Stsd(SampleEntry("mp4a", 16)))), false},
        {"an alac box outside stsd", kFtyp + Box("moov", Box("udta", SampleEntry("alac", 16)) + Track(Stsd(""))), false},
        {"a track claiming more than moov holds",
         kFtyp + Box("moov", BE32(100000) + "trak" + Track(alac16).substr(8)) + kMdat, false},
        {"an entry too short for the field", kFtyp + Box("moov", Track(Stsd(Box("alac", std::string(19, '\x10'))))) +
                                                 std::string(8, '\x10'),
         false},
        {"a size smaller than its header", kFtyp + BE32(4) + "moov" + moovBody, false},
        {"a truncated file", (kFtyp + Box("moov", moovBody)).substr(0, kFtyp.size() + 60), false},
        {"an empty file", "", false},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        const std::string path = folder.File("out.m4a");
        WriteFile(path, c.file);
        EXPECT_EQ(PN::PatchALACBitDepth(path, 24), c.patched) << c.name;
        const std::string after = ReadFile(path);
        // A patch in place keeps the length, and the loop below relies on it when it indexes both
        // strings together.
        ASSERT_EQ(after.size(), c.file.size()) << c.name;
        size_t changed = 0, where = 0;
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i] != c.file[i])
                ++changed, where = i;
        // As big-endian bytes 16 is 00 10 and 24 is 00 18, so a patch changes the low byte alone.
        EXPECT_EQ(changed, c.patched ? 1u : 0u) << c.name;
        if (c.patched) {
            EXPECT_EQ(after[where], 24) << c.name;
            // The entry's type starts at its offset 4 and the low byte lies at 8 + 18 + 1 = 27,
            // which is 23 further on.
            EXPECT_EQ(c.file.substr(where - 23, 4), "alac") << c.name << ": the low byte of the entry's sample size";
        }
    }
}

TEST(ALACPatch, AMissingFileIsNoPatch)
{
    ScratchFolder folder;
    EXPECT_FALSE(PN::PatchALACBitDepth(folder.File("none.m4a"), 24));
}

} // namespace
