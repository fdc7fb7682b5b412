/*
 * Checks the byte layout of SNDM chunks and of region records. Records filled by Set or assign go
 * through MakeSNDMChunk to big-endian bytes, and the SNDMRecords constructor or Parse walks such
 * bytes back into records, so one expected hex text serves both directions. Damaged sizes and
 * lengths then pin down where the walk stops or cuts. The region tests cover a separate 92-byte
 * record whose version field also tells its byte order.
 */
#include "MetaData/SNDMRecords.h"
#include "MetaData/support/Fixtures.h"

#include <gtest/gtest.h>

using PN::SNDMRecords;
using PNTest::FromHex;
using PNTest::Hex;

// A record is a 4-byte size that counts itself, a 4-byte key, a 2-byte text length, 2 zero bytes
// and the text. "abc" therefore gives size 12 + 3 = 15 (0F) and length 3.
TEST(SNDMRecords, ChunkBytesBothWays)
{
    struct Case {
        std::vector<PN::TextRecord> records;
        // The chunk holds Mac Roman, not UTF-8: C3 A9 in memory becomes the single byte 8E, so the
        // length field counts 1.
        std::string bytes;
    } cases[] = {
        {{}, ""},
        {{{PN::FourCC(0xA9505244), "abc"}}, "00 00 00 0F A9 50 52 44 00 03 00 00 61 62 63"},
        {{{PN::FourCC(0xA9505244), "\xC3\xA9"}}, "00 00 00 0D A9 50 52 44 00 01 00 00 8E"},
        {{{PN::FourCC(0xA9524154), "5"}, {PN::FourCC("abcd"), ""}},
         "00 00 00 0D A9 52 41 54 00 01 00 00 35 00 00 00 0C 61 62 63 64 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SNDMRecords records;
        records.assign(c.records.begin(), c.records.end());
        EXPECT_EQ(Hex(PN::MakeSNDMChunk(records)), c.bytes);
        SNDMRecords parsed(FromHex(c.bytes));
        EXPECT_EQ(parsed, records) << c.bytes;
    }
}

TEST(SNDMRecords, ShortBodiesHaveNoRecords)
{
    EXPECT_TRUE(SNDMRecords(std::string()).IsEmpty());
    // 11 bytes are one short of a record header.
    EXPECT_TRUE(SNDMRecords(std::string(11, 'x')).IsEmpty());
}

TEST(SNDMRecords, TextLengthPastTheBodyIsCut)
{
    // The record claims 32 bytes and a text of 16, yet only 2 bytes follow its header.
    SNDMRecords parsed(FromHex("00 00 00 20 A9 50 52 44 00 10 00 00 61 62"));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].text, "ab");
}

TEST(SNDMRecords, RecordSizeBelowTheHeaderEndsTheWalk)
{
    // Sizes of 0 and 11 would make the next record start at or before this
    // one; the walk stops there and keeps the records before it.
    for (const char* size : {"00 00 00 00", "00 00 00 0B", "00 00 00 01"}) {
        // The second record starts at offset 13 and is whole apart from its size, so only the size
        // can end the walk.
        std::string body = FromHex("00 00 00 0D A9 52 41 54 00 01 00 00 35") + FromHex(size) +
                           FromHex("A9 50 52 44 00 00 00 00");
        SNDMRecords records;
        // Parse replaces the list, so this record must be gone afterwards.
        records.Set(PN::FourCC("prev"), "x");
        records.Parse(body);
        ASSERT_EQ(records.size(), 1u) << size;
        EXPECT_EQ(records[0].key, PN::FourCC(0xA9524154));
        EXPECT_EQ(records[0].text, "5");
    }
}

TEST(SNDMRecords, TextsPastTheLengthFieldAreCutConsistently)
{
    SNDMRecords records;
    records.Set(PN::FourCC(0xA9696E66), std::string(70000, 'n'));
    records.Set(PN::FourCC(0xA9524154), "5");
    std::string body = PN::MakeSNDMChunk(records);
    // The text is cut to 65535 bytes, the most a 2-byte length can hold, and the size follows the
    // cut text: 12 + 65535 = 65547, or 00 01 00 0B. A size taken from the uncut 70000 would lead
    // the walk past the second record.
    EXPECT_EQ(body.size(), size_t(12 + 65535 + 13));
    EXPECT_EQ(Hex(body.substr(0, 12)), "00 01 00 0B A9 69 6E 66 FF FF 00 00");
    SNDMRecords parsed(body);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].text, std::string(65535, 'n'));
    EXPECT_EQ(parsed[1].text, "5");
}

TEST(SNDMRecords, SetReplacesTheFirstOrAppends)
{
    // Two records share one key here. Set changes the first and leaves the second, "6", alone.
    SNDMRecords records(FromHex("00 00 00 0D A9 52 41 54 00 01 00 00 35 00 00 00 0D A9 52 41 54 00 01 00 00 36"));
    records.Set(PN::FourCC(0xA9524154), "9");
    records.Set(PN::FourCC(0xA9505244), "show");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "9");
    EXPECT_EQ(records[1].text, "6");
    EXPECT_EQ(*records.Find(PN::FourCC(0xA9505244)), "show");
    EXPECT_EQ(records.Find(PN::FourCC("none")), nullptr);
}

TEST(SNDMRecords, KnownKeyNames)
{
    ASSERT_EQ(PN::SNDMKnownKeys().size(), 16u);
    EXPECT_STREQ(PN::SNDMKeyToName(PN::FourCC(0xA9524543)), "rec-type");
    EXPECT_STREQ(PN::SNDMKeyToName(PN::FourCC(0xA9737263)), "source");
    EXPECT_EQ(PN::SNDMNameToKey("rating"), PN::FourCC(0xA9524154));
    EXPECT_EQ(PN::SNDMKeyToName(PN::FourCC("abcd")), nullptr);
    // An unknown name gives the default key, while an unknown key gives a null name.
    EXPECT_EQ(PN::SNDMNameToKey("comment"), PN::FourCC());
    for (const PN::SNDMKeyName& k : PN::SNDMKnownKeys())
        EXPECT_EQ(k.key.Value() >> 24, 0xA9u) << k.name;
}

TEST(RegionRecord, TimeReferenceInBothByteOrders)
{
    // Builds a zeroed 92-byte record with the version at offset 0 and the time reference at offset
    // 44.
    auto record = [](const char* version, const char* value) {
        std::string body(92, '\0');
        std::string v = FromHex(version), t = FromHex(value);
        body.replace(0, 4, v);
        body.replace(44, 8, t);
        return body;
    };
    // Version 1 is accepted in either byte order and decides how the value is read: AC 44 at the
    // end or 44 AC at the start both give 44100. Another version, or a body of 91 or 93 bytes,
    // reads as 0.
    struct Case {
        std::string body;
        int64_t expected;
    } cases[] = {
        {record("00 00 00 01", "00 00 00 00 00 00 AC 44"), 44100},
        {record("01 00 00 00", "44 AC 00 00 00 00 00 00"), 44100},
        {record("00 00 00 02", "00 00 00 00 00 00 AC 44"), 0},
        {record("00 00 00 01", "00 00 00 00 00 00 AC 44").substr(0, 91), 0},
        {record("00 00 00 01", "00 00 00 00 00 00 AC 44") + '\0', 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PN::ReadRegionTimeReference(c.body), c.expected) << Hex(c.body.substr(0, 4));
}

TEST(RegionRecord, MakeAndWrite)
{
    struct Case {
        bool bigEndian;
        int64_t value;
        const char* version;
        const char* field;
    } cases[] = {
        {true, 1000, "00 00 00 01", "00 00 00 00 00 00 03 E8"},
        {false, 1000, "01 00 00 00", "E8 03 00 00 00 00 00 00"},
        {false, 48000, "01 00 00 00", "80 BB 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        std::string body = PN::MakeRegionRecord(c.bigEndian, c.value);
        ASSERT_EQ(body.size(), 92u);
        EXPECT_EQ(Hex(body.substr(0, 4)), c.version);
        EXPECT_EQ(Hex(body.substr(44, 8)), c.field);
        // The value is stored twice, at offsets 44 and 52, and writing must keep both copies
        // equal.
        EXPECT_EQ(Hex(body.substr(52, 8)), c.field);
        EXPECT_EQ(body.substr(4, 40), std::string(40, '\0'));
        EXPECT_EQ(body.substr(60), std::string(32, '\0'));
        EXPECT_EQ(PN::ReadRegionTimeReference(body), c.value);
        ASSERT_TRUE(PN::WriteRegionTimeReference(body, 7));
        EXPECT_EQ(PN::ReadRegionTimeReference(body), 7);
        EXPECT_EQ(body.substr(44, 8), body.substr(52, 8));
    }
    std::string invalid(80, '\0');
    // A body of the wrong length is refused and left untouched.
    EXPECT_FALSE(PN::WriteRegionTimeReference(invalid, 5));
    EXPECT_EQ(invalid, std::string(80, '\0'));
}
