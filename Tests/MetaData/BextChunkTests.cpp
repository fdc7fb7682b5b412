/*
 * Pins the byte layout of a BextChunk: its fixed-width text fields, its time reference and its
 * smallest body size. The tests write through the setters and compare the raw bytes from Data as
 * well as the getters' results, so a wrong offset shows even where setter and getter agree with
 * each other.
 */
#include "MetaData/BextChunk.h"
#include "MetaData/support/Fixtures.h"

#include <gtest/gtest.h>

using PN::BextChunk;
using PNTest::Hex;

TEST(BextChunk, BodiesArePaddedTo858)
{
    struct Case {
        // 602 is where the coding history starts; a body ending there still gets its 256 bytes as
        // padding, which makes 858. Longer bodies keep their length.
        size_t in, out;
    } cases[] = {{0, 858}, {602, 858}, {858, 858}, {1000, 1000}};
    for (const Case& c : cases) {
        std::string body(c.in, 'x');
        BextChunk chunk(body);
        EXPECT_EQ(chunk.Data().size(), c.out) << c.in;
        EXPECT_EQ(chunk.Data().substr(0, c.in), body);
        EXPECT_EQ(chunk.Data().substr(c.in), std::string(c.out - c.in, '\0'));
        chunk.Assign(std::string(c.in, 'y'));
        EXPECT_EQ(chunk.Data().size(), c.out);
    }
}

TEST(BextChunk, EmptyOnlyWhenEveryByteIsZero)
{
    EXPECT_TRUE(BextChunk().IsEmpty());
    EXPECT_TRUE(BextChunk(std::string(900, '\0')).IsEmpty());
    BextChunk timed;
    timed.SetTimeReference(1);
    EXPECT_FALSE(timed.IsEmpty());
    // The one non-zero byte sits at index 900, beyond the 858 bytes of the fields, so the test for
    // emptiness has to cover the whole body.
    EXPECT_FALSE(BextChunk(std::string(900, '\0') + "x").IsEmpty());
}

TEST(BextChunk, FieldsAtTheirOffsetsAndWidths)
{
    // Each field written alone changes exactly its own bytes.
    struct Case {
        const char* name;
        size_t offset, width;
        bool (BextChunk::*set)(const std::string&);
        std::string (BextChunk::*get)() const;
    } cases[] = {
        {"description", 0, 256, &BextChunk::SetDescription, &BextChunk::Description},
        {"originator", 256, 32, &BextChunk::SetOriginator, &BextChunk::Originator},
        {"originator-reference", 288, 32, &BextChunk::SetOriginatorReference, &BextChunk::OriginatorReference},
        {"origination-date", 320, 10, &BextChunk::SetOriginationDate, &BextChunk::OriginationDate},
        {"origination-time", 330, 8, &BextChunk::SetOriginationTime, &BextChunk::OriginationTime},
        {"coding-history", 602, 256, &BextChunk::SetCodingHistory, &BextChunk::CodingHistory},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_STREQ(BextChunk::kFields[i].name, c.name);
        EXPECT_EQ(BextChunk::kFields[i].offset, c.offset);
        EXPECT_EQ(BextChunk::kFields[i].width, c.width);
        // With 1000 bytes there is room behind the last field, which ends at 858, to see a write
        // that runs over.
        BextChunk chunk(std::string(1000, '\0'));
        // Ten characters too many must be cut at the width. The full field then has no closing
        // NUL, so the getter has to stop at the width by itself.
        const std::string full(c.width + 10, 'q');
        EXPECT_TRUE((chunk.*c.set)(full));
        const std::string& data = chunk.Data();
        EXPECT_EQ(data.substr(c.offset, c.width), std::string(c.width, 'q')) << c.name;
        EXPECT_EQ(data.substr(0, c.offset), std::string(c.offset, '\0')) << c.name;
        EXPECT_EQ(data.substr(c.offset + c.width), std::string(1000 - c.offset - c.width, '\0')) << c.name;
        EXPECT_EQ((chunk.*c.get)(), std::string(c.width, 'q'));
    }
}

TEST(BextChunk, SetFieldWritesNulPaddingAndReportsChange)
{
    BextChunk chunk;
    EXPECT_TRUE(chunk.SetOriginator("sixsix"));
    // The shorter text must clear the rest of the longer one; without the padding the field would
    // read "abcsix".
    EXPECT_TRUE(chunk.SetOriginator("abc"));
    EXPECT_EQ(chunk.Data().substr(256, 32), std::string("abc") + std::string(29, '\0'));
    EXPECT_FALSE(chunk.SetOriginator("abc"));
    EXPECT_TRUE(chunk.SetOriginator(""));
    EXPECT_TRUE(chunk.IsEmpty());
}

TEST(BextChunk, TextsAreMacRoman)
{
    BextChunk chunk;
    // The two UTF-8 bytes of the last letter become the single byte 8E, so the text takes four
    // bytes and the fifth is padding.
    EXPECT_TRUE(chunk.SetDescription("caf\xC3\xA9"));
    EXPECT_EQ(Hex(chunk.Data().substr(0, 5)), "63 61 66 8E 00");
    EXPECT_EQ(chunk.Description(), "caf\xC3\xA9");
    std::string body(858, '\0');
    body[0] = char(0x8E);
    EXPECT_EQ(BextChunk(body).Description(), "\xC3\xA9");
}

TEST(BextChunk, TimeReferenceIsLittleEndianAt338)
{
    BextChunk chunk(std::string(858, 'z'));
    // The halves differ, so swapped words or bytes would show: the 2 comes first and the 1 in the
    // fifth byte. The 'z' filling reveals writes outside bytes 338 to 345.
    chunk.SetTimeReference(0x0000000100000002);
    EXPECT_EQ(Hex(chunk.Data().substr(338, 8)), "02 00 00 00 01 00 00 00");
    EXPECT_EQ(chunk.TimeReference(), 0x0000000100000002);
    EXPECT_EQ(chunk.Data().substr(330, 8), std::string(8, 'z'));
    EXPECT_EQ(chunk.Data().substr(346), std::string(858 - 346, 'z'));
}
