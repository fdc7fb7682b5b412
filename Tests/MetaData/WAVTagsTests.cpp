/*
 * Checks how tags get into and out of WAV and AIFF metadata, from the bytes of an INFO list up to
 * files written by ffmpeg and sndfile-metadata-set. The list tests run PN::MakeInfoList and
 * PN::ReadInfoList on bodies made by hand. The tag tests fill a MetaDataImplWAV through
 * SetInfoItems or its setters, then read it back through the accessors and as the chunk texts it
 * would write. The outside-tool tests take one chunk from a finished file and pass its body to the
 * same classes.
 */
#include "MetaData/MetaData.h"
#include "MetaData/MetaDataImplAIFF.h"
#include "MetaData/MetaDataImplWAV.h"
#include "MetaData/support/Fixtures.h"

#include <gtest/gtest.h>

using PN::InfoItems;
using PN::MetaDataImplAIFF;
using PN::MetaDataImplWAV;
using PNTest::FromHex;
using PNTest::Hex;

namespace {

// The size is hex bytes in file order, least significant first, so "64 00 00 00" claims 100 bytes.
// Nothing is padded or checked, which lets a test claim a size its data does not have.
std::string Item(const char* id, const std::string& sizeHex, const std::string& bytes)
{
    return std::string(id) + FromHex(sizeHex) + bytes;
}

} // namespace

TEST(InfoList, MakeInfoListByteTable)
{
    // The size counts the closing NUL, and an odd size is followed by a pad byte. "ab" has size 3
    // and so ends in two zero bytes; "abc" has size 4 and needs no pad. An item with an empty text
    // is left out, so only the "INFO" marker remains.
    struct Case {
        InfoItems items;
        std::string bytes;
    } cases[] = {
        {{{PN::FourCC("INAM"), "ab"}}, "49 4E 46 4F 49 4E 41 4D 03 00 00 00 61 62 00 00"},
        {{{PN::FourCC("INAM"), "abc"}}, "49 4E 46 4F 49 4E 41 4D 04 00 00 00 61 62 63 00"},
        {{{PN::FourCC("INAM"), ""}}, "49 4E 46 4F"},
        // Key order, not insertion order: IART before INAM.
        {{{PN::FourCC("INAM"), "n"}, {PN::FourCC("IART"), "a"}},
         "49 4E 46 4F 49 41 52 54 02 00 00 00 61 00 49 4E 41 4D 02 00 00 00 6E 00"},
    };
    for (const Case& c : cases) {
        std::string body = PN::MakeInfoList(c.items);
        EXPECT_EQ(Hex(body), c.bytes);
        InfoItems back;
        PN::ReadInfoList(back, body);
        // Empty texts are skipped because they are not written. For the others a lost item fails
        // the comparison, as back[key] then creates an empty text.
        for (const auto& [key, text] : c.items) {
            if (!text.empty()) {
                EXPECT_EQ(back[key], text);
            }
        }
    }
}

TEST(InfoList, ReadingHostileBodies)
{
    // An item with a bad size is dropped with a message, but items read before it stay, as ICMT
    // does in "huge size". The four bytes after "INFO" in "short" are too few for an item header
    // and end the reading silently. Strings with NUL bytes are built with an explicit length,
    // since a plain literal would stop at the first NUL.
    struct Case {
        const char* name;
        std::string body;
        InfoItems expected;
        std::string output;
    } cases[] = {
        {"short", "INFOINAM", {}, ""},
        {"size past the end", "INFO" + Item("INAM", "64 00 00 00", std::string(10, 'x')), {},
         "Info field contains a chunk with an invalid length. TAG: INAM\nlength: 100\n"},
        {"huge size", "INFO" + Item("ICMT", "01 00 00 00", std::string(2, '\0')) +
                          Item("INAM", "FF FF FF FF", "abcd"),
         {{PN::FourCC("ICMT"), ""}}, "Info field contains a chunk with an invalid length. TAG: INAM\nlength: 4294967295\n"},
        // Size 0 has no room for the NUL: an empty text, and the next item
        // follows right after the header.
        {"size zero", "INFO" + Item("IART", "00 00 00 00", "") + Item("INAM", "03 00 00 00", std::string("ab\0\0", 4)),
         {{PN::FourCC("IART"), ""}, {PN::FourCC("INAM"), "ab"}}, ""},
        {"size zero at the very end", "INFO" + Item("IART", "00 00 00 00", ""), {{PN::FourCC("IART"), ""}}, ""},
        {"later item wins", "INFO" + Item("INAM", "02 00 00 00", std::string("a\0", 2)) +
                                Item("INAM", "02 00 00 00", std::string("b\0", 2)),
         {{PN::FourCC("INAM"), "b"}}, ""},
        {"odd size without its pad at the end", "INFO" + Item("INAM", "03 00 00 00", std::string("ab\0", 3)),
         {{PN::FourCC("INAM"), "ab"}}, ""},
    };
    for (const Case& c : cases) {
        InfoItems items;
        // The reader prints its message to standard output, so the capture must start before the
        // call. It is ended for each case, which keeps one message out of the next case.
        testing::internal::CaptureStdout();
        PN::ReadInfoList(items, c.body);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.name;
        EXPECT_EQ(items, c.expected) << c.name;
    }
}

TEST(WAVTags, InfoTextEncodingsAndFallbacks)
{
    struct Case {
        std::string raw;
        std::string expected;
    } cases[] = {
        {"\xE9", "\xC3\xA9"},       // Latin-1
        {"\x8E", "\xC3\xA9"},       // Mac Roman (a C1 byte)
        {"Caf\xC3\xA9", "Caf\xC3\xA9"}, // UTF-8 as it is
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        MetaDataImplWAV wav;
        wav.SetInfoItems({{PN::FourCC("INAM"), c.raw}, {PN::FourCC("IART"), c.raw}, {PN::FourCC("IGNR"), c.raw},
                          {PN::FourCC("ICMT"), c.raw}});
        EXPECT_EQ(wav.Title(), c.expected) << Hex(c.raw);
        EXPECT_EQ(wav.Artist(), c.expected);
        EXPECT_EQ(wav.Genre(), c.expected);
        EXPECT_EQ(wav.Comments(), c.expected);
    }
    MetaDataImplWAV both;
    // The INFO text answers only while the ID3 side has no title. The qualified SetTitle below
    // fills the ID3 side alone, and from then on that title wins.
    both.SetInfoItems({{PN::FourCC("INAM"), "info title"}});
    EXPECT_EQ(both.Title(), "info title");
    both.MetaDataImplID3::SetTitle("id3 title");
    EXPECT_EQ(both.Title(), "id3 title");
}

// A setter of the WAV class stores its text twice, in the ID3 tags and under the matching INFO
// key: INAM for the title, IPRD for the album.
TEST(WAVTags, SettersWriteID3AndInfo)
{
    MetaDataImplWAV wav;
    wav.SetTitle("T\xC3\xA9");
    wav.SetAlbum("album");
    // An empty comment still gets an entry in the items, so at() below finds it.
    wav.SetComments("");
    EXPECT_EQ(wav.GetInfoItems().at(PN::FourCC("INAM")), "T\xC3\xA9");
    EXPECT_EQ(wav.MetaDataImplID3::Title(), "T\xC3\xA9");
    EXPECT_EQ(wav.GetInfoItems().at(PN::FourCC("IPRD")), "album");
    EXPECT_EQ(wav.GetInfoItems().at(PN::FourCC("ICMT")), "");
    EXPECT_EQ(wav.Album(), "album");
    // The LIST body leaves the empty comment out.
    EXPECT_EQ(wav.InfoItemText(wav.InfoItemCount() - 1),
              PN::MakeInfoList({{PN::FourCC("INAM"), "T\xC3\xA9"}, {PN::FourCC("IPRD"), "album"}}));
}

// Chunks to write are numbered with the records first, in the order they were set, and the INFO
// list last under the key LIST. Other tests rely on this when they take the list from
// InfoItemCount() - 1.
TEST(WAVTags, ChunksToWrite)
{
    MetaDataImplWAV wav;
    wav.SetRecord(PN::FourCC("iXML"), "<x/>");
    wav.SetRecord(PN::FourCC("regn"), PN::MakeRegionRecord(false, 1));
    // A list whose only text is empty gives no LIST chunk, so the count stays at the two records.
    wav.SetInfoItems({{PN::FourCC("INAM"), ""}});
    EXPECT_EQ(wav.InfoItemCount(), 2);
    wav.SetInfoItems({{PN::FourCC("INAM"), "x"}});
    ASSERT_EQ(wav.InfoItemCount(), 3);
    EXPECT_EQ(wav.InfoItemKey(0), PN::FourCC("iXML"));
    EXPECT_EQ(wav.InfoItemKey(1), PN::FourCC("regn"));
    EXPECT_EQ(wav.InfoItemKey(2), PN::FourCC("LIST"));
    EXPECT_EQ(wav.InfoItemText(0), "<x/>");
    EXPECT_EQ(wav.InfoItemText(2), PN::MakeInfoList(wav.GetInfoItems()));
    // Setting a key that is already there replaces its text in place, so iXML keeps index 0.
    wav.SetRecord(PN::FourCC("iXML"), "<y/>");
    EXPECT_EQ(wav.Records().size(), 2u);
    EXPECT_EQ(wav.InfoItemText(0), "<y/>");
}

TEST(RegionTags, TimeReferenceThroughTheRegionRecord)
{
    // WAV keeps it little-endian and rewrites a first invalid record; AIFF
    // keeps it big-endian and appends beside an invalid one.
    {
        MetaDataImplWAV wav;
        // Zero on tags without a region record creates none; the first other value does.
        wav.SetTimeReference(0);
        EXPECT_TRUE(wav.Records().empty());
        wav.SetTimeReference(48000);
        ASSERT_EQ(wav.Records().size(), 1u);
        EXPECT_EQ(wav.Records()[0].text, PN::MakeRegionRecord(false, 48000));
        wav.SetTimeReference(96000);
        ASSERT_EQ(wav.Records().size(), 1u);
        // The time is a 64-bit number at offset 44. 96000 is 0x17700, which little-endian gives 00
        // 77 01 and five zero bytes.
        EXPECT_EQ(Hex(wav.Records()[0].text.substr(44, 8)), "00 77 01 00 00 00 00 00");
        EXPECT_EQ(wav.TimeReference(), 96000);
        MetaDataImplWAV invalid;
        // Eighty zero bytes do not count as a region record, so setting the time replaces them
        // with a full one of 92 bytes.
        invalid.SetRecord(PN::FourCC("regn"), std::string(80, '\0'));
        invalid.SetTimeReference(5);
        ASSERT_EQ(invalid.Records().size(), 1u);
        EXPECT_EQ(invalid.Records()[0].text.size(), 92u);
    }
    {
        MetaDataImplAIFF aiff;
        aiff.SetTimeReference(0);
        EXPECT_EQ(aiff.RecordCount(), 0);
        aiff.SetTimeReference(44100);
        ASSERT_EQ(aiff.RecordCount(), 1);
        EXPECT_EQ(aiff.RecordKey(0), PN::FourCC("regn"));
        EXPECT_EQ(Hex(aiff.RecordText(0).substr(0, 4)), "00 00 00 01");
        // The time stands in the record twice, at offsets 44 and 52; 44100 is 0xAC44.
        EXPECT_EQ(Hex(aiff.RecordText(0).substr(44, 16)), "00 00 00 00 00 00 AC 44 00 00 00 00 00 00 AC 44");

        MetaDataImplAIFF withInvalid;
        withInvalid.AddRecord(PN::FourCC("regn"), std::string(80, 'r'));
        // The invalid record keeps index 0 and its bytes. Reading passes over it and takes the
        // time from the record appended at index 1.
        withInvalid.SetTimeReference(44100);
        ASSERT_EQ(withInvalid.RecordCount(), 2);
        EXPECT_EQ(withInvalid.RecordText(0), std::string(80, 'r'));
        EXPECT_EQ(withInvalid.TimeReference(), 44100);

        MetaDataImplAIFF zeroThen500;
        zeroThen500.AddRecord(PN::FourCC("regn"), PN::MakeRegionRecord(true, 0));
        zeroThen500.AddRecord(PN::FourCC("regn"), PN::MakeRegionRecord(true, 500));
        // A valid record with time 0 does not end the search; the next region record answers.
        EXPECT_EQ(zeroThen500.TimeReference(), 500);

        zeroThen500.AddRecord(PN::FourCC("APPL"), "data");
        auto clone = zeroThen500.CloneImpl();
        // The reference cast throws std::bad_cast when the clone is of another class. The APPL
        // record shows that records other than regions are copied too.
        auto& copy = dynamic_cast<MetaDataImplAIFF&>(*clone);
        EXPECT_EQ(copy.Records(), zeroThen500.Records());
    }
}

TEST(WAVTags, FromOutsideTools)
{
    // INFO lists written by ffmpeg (UTF-8 and raw 8-bit texts) and by
    // libsndfile, read through a chunk walk of the file.
    PNTest::ScratchFolder folder;
    const std::string utf8 = folder / "utf8.wav", raw = folder / "raw.wav", plain = folder / "plain.wav",
                      sndfile = folder / "sndfile.wav";
    auto ffmpeg = [](std::vector<std::string> metadata, const std::string& out) {
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                         "-i", "anullsrc=r=8000:cl=mono", "-t", "0.1"};
        for (const std::string& m : metadata) {
            argv.push_back("-metadata");
            argv.push_back(m);
        }
        // The output path must come after the metadata, because ffmpeg applies options to the file
        // that follows them.
        argv.push_back(out);
        PNTest::RunOrFail(argv);
    };
    ffmpeg({"title=Caf\xC3\xA9", "artist=\xC3\x9Cml", "genre=Jazz", "comment=note"}, utf8);
    ffmpeg({"title=Caf\xE9", "artist=Caf\x8E"}, raw);
    ffmpeg({}, plain);
    // This reads plain.wav, so the ffmpeg call that makes it must come first. The literal is split
    // before "e" because a hex escape takes in all hex digits that follow it, and "\x9Fe" would be
    // one value too large for a char.
    PNTest::RunOrFail({"sndfile-metadata-set", "--str-title", "Gr\xC3\xBC\xC3\x9F" "e", "--str-artist", "A",
                       "--str-comment", "c\xC3\xA9", plain, sndfile});

    struct Case {
        std::string path;
        std::string title, artist, genre, comments;
    } cases[] = {
        {utf8, "Caf\xC3\xA9", "\xC3\x9Cml", "Jazz", "note"},
        {raw, "Caf\xC3\xA9", "Caf\xC3\xA9", "", ""},
        {sndfile, "Gr\xC3\xBC\xC3\x9F" "e", "A", "", "c\xC3\xA9"},
    };
    for (const Case& c : cases) {
        auto chunks = PNTest::ReadRiffChunks(c.path);
        // Without a LIST chunk this is an empty string, which the ASSERT below turns into a
        // failure that ends the test.
        std::string list = PNTest::FindChunk(chunks, PN::FourCC("LIST"));
        ASSERT_EQ(list.substr(0, 4), "INFO") << c.path;
        InfoItems items;
        MetaDataImplWAV::ReadInfoList(items, list);
        auto wav = std::make_unique<MetaDataImplWAV>();
        wav->SetInfoItems(items);
        PN::MetaData tags(std::move(wav), PN::BextChunk(), PN::SNDMRecords());
        EXPECT_EQ(tags.Title(), c.title) << c.path;
        EXPECT_EQ(tags.Artist(), c.artist) << c.path;
        EXPECT_EQ(tags.Genre(), c.genre) << c.path;
        EXPECT_EQ(tags.Comments(), c.comments) << c.path;
        // Written back, the list holds the same items.
        const auto& impl = static_cast<const MetaDataImplWAV&>(tags.Impl());
        // Comparing whole maps also covers items that the four accessors above do not read.
        InfoItems again;
        PN::ReadInfoList(again, impl.InfoItemText(impl.InfoItemCount() - 1));
        EXPECT_EQ(again, items);
    }
}

TEST(WAVTags, BextFromOutsideTools)
{
    PNTest::ScratchFolder folder;
    const std::string ffmpegFile = folder / "ffmpeg.wav", plain = folder / "plain.wav",
                      sndfile = folder / "sndfile.wav";
    // The time reference does not fit in 32 bits: 123456789012 is 28 * 4294967296 + 3197704724, so
    // reading only the lower half would give a wrong number.
    PNTest::RunOrFail({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "anullsrc=r=48000:cl=mono", "-t", "0.1", "-write_bext", "1", "-metadata",
                       "description=D\xC3\xA9scription", "-metadata", "originator=Orig", "-metadata",
                       "originator_reference=REF123", "-metadata", "origination_date=2024-01-02", "-metadata",
                       "origination_time=03:04:05", "-metadata", "time_reference=123456789012", "-metadata",
                       "coding_history=A=PCM,F=48000", ffmpegFile});
    PNTest::RunOrFail({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "anullsrc=r=48000:cl=mono", "-t", "0.1", plain});
    PNTest::RunOrFail({"sndfile-metadata-set", "--bext-description", "Snd", "--bext-originator", "O2",
                       "--bext-orig-ref", "R2", "--bext-orig-date", "2001-02-03", "--bext-orig-time",
                       "11:22:33", "--bext-time-ref", "4800", "--bext-coding-hist", "A=PCM", plain, sndfile});
    struct Case {
        std::string path;
        std::string description, originator, reference, date, time, history;
        int64_t timeReference;
    } cases[] = {
        {ffmpegFile, "D\xC3\xA9scription", "Orig", "REF123", "2024-01-02", "03:04:05", "A=PCM,F=48000",
         123456789012},
        {sndfile, "Snd", "O2", "R2", "2001-02-03", "11:22:33", "A=PCM", 4800},
    };
    for (const Case& c : cases) {
        std::string body = PNTest::FindChunk(PNTest::ReadRiffChunks(c.path), PN::FourCC("bext"));
        // The fixed part of a bext chunk takes 602 bytes and the coding history follows it, so a
        // shorter body cannot hold all the fields.
        ASSERT_GE(body.size(), 602u) << c.path;
        PN::MetaData tags(std::make_unique<MetaDataImplWAV>(), PN::BextChunk(body), PN::SNDMRecords());
        const PN::BextChunk& bext = tags.Bext();
        EXPECT_GE(bext.Data().size(), 858u);
        EXPECT_EQ(bext.Description(), c.description) << c.path;
        EXPECT_EQ(bext.Originator(), c.originator);
        EXPECT_EQ(bext.OriginatorReference(), c.reference);
        EXPECT_EQ(bext.OriginationDate(), c.date);
        EXPECT_EQ(bext.OriginationTime(), c.time);
        // Only the beginning is compared, so line ends or padding after the history do not matter.
        EXPECT_EQ(bext.CodingHistory().substr(0, c.history.size()), c.history);
        // The WAV tags are empty here, so the time comes from the bext chunk.
        EXPECT_EQ(tags.TimeReference(), c.timeReference);
    }
}

// Album, year and track live in the INFO items other readers take them from
// ('IPRD', 'ICRD', 'ITRK'), and are read from them (and from 'IPRT') when the
// ID3 tags have none.
TEST(WAVTags, AlbumYearAndTrackInInfo)
{
    MetaDataImplWAV wav;
    wav.SetAlbum("Alb");
    wav.SetYear("2003-07-01");
    // Number and count share the one ITRK item as "number/count", so the second setter has to keep
    // what the first one stored.
    wav.SetTrackNumber(4);
    wav.SetTrackCount(12);
    EXPECT_EQ(wav.GetInfoItems().at(PN::FourCC("IPRD")), "Alb");
    EXPECT_EQ(wav.GetInfoItems().at(PN::FourCC("ICRD")), "2003-07-01");
    EXPECT_EQ(wav.GetInfoItems().at(PN::FourCC("ITRK")), "4/12");

    // Without a slash the count is 0, so "7" gives 7 and 0; a text that is no number gives 0 for
    // both. IPRT is read in the same form as ITRK.
    struct Case {
        const char* key;
        const char* text;
        int number, count;
    } cases[] = {
        {"ITRK", "4/12", 4, 12}, {"ITRK", "7", 7, 0}, {"IPRT", "3/9", 3, 9}, {"ITRK", "x", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        MetaDataImplWAV read;
        read.SetInfoItems({{PN::FourCC(c.key), c.text}, {PN::FourCC("IPRD"), "A"}, {PN::FourCC("ICRD"), "1987"}});
        EXPECT_EQ(read.TrackNumber(), c.number);
        EXPECT_EQ(read.TrackCount(), c.count);
        EXPECT_EQ(read.Album(), "A");
        EXPECT_EQ(read.Year(), "1987");
    }
    // Tags that only the ID3 chunk holds are written to the INFO list too.
    MetaDataImplWAV id3Only;
    // The qualified calls bypass the WAV setters, so no INFO item is stored. The list is put
    // together when it is asked for: GetInfoItems() stays empty while InfoItemText(0) holds all
    // four items.
    id3Only.MetaDataImplID3::SetTitle("Title");
    id3Only.MetaDataImplID3::SetAlbum("Album");
    id3Only.MetaDataImplID3::SetYear("1999");
    id3Only.MetaDataImplID3::SetTrackNumber(2);
    id3Only.MetaDataImplID3::SetTrackCount(9);
    EXPECT_TRUE(id3Only.GetInfoItems().empty());
    ASSERT_EQ(id3Only.InfoItemCount(), 1);
    PN::InfoItems written;
    PN::ReadInfoList(written, id3Only.InfoItemText(0));
    EXPECT_EQ(written, (PN::InfoItems{{PN::FourCC("INAM"), "Title"},
                                      {PN::FourCC("IPRD"), "Album"},
                                      {PN::FourCC("ICRD"), "1999"},
                                      {PN::FourCC("ITRK"), "2/9"}}));

    // Setting only the number keeps the count the item had.
    MetaDataImplWAV renumbered;
    renumbered.SetInfoItems({{PN::FourCC("ITRK"), "4/12"}});
    renumbered.SetTrackNumber(5);
    EXPECT_EQ(renumbered.GetInfoItems().at(PN::FourCC("ITRK")), "5/12");
    EXPECT_EQ(renumbered.TrackCount(), 12);
}
