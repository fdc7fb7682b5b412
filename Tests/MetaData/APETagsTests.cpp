/*
 * Checks how APE items map to tag fields: lookup by key, the way setters rewrite the item list,
 * the combined track item and the list built for export. The tests compare whole lists, so the
 * order of the items counts as well as their content.
 */
#include "MetaData/MetaDataImplAPE.h"
#include "MetaData/MetaDataImplID3.h"

#include <gtest/gtest.h>

using PN::MetaDataImplAPE;
using PN::TagFieldList;

TEST(APETags, FieldsReplaceTheFileItemInAnyCase)
{
    // Two keys differ only in case; the first one in the list, "A", is the one read.
    MetaDataImplAPE tags(TagFieldList{{"TITLE", "A"}, {"Cover Art (Front)", "x"}, {"Title", "old"}, {"Comment", "c"}});
    EXPECT_EQ(tags.Title(), "A");
    EXPECT_EQ(tags.Comments(), "c");

    tags.SetTitle("B");
    EXPECT_EQ(tags.Title(), "B");
    // Setting drops both spellings of the key and appends one lower-case item, so the title moves
    // behind the items left alone.
    EXPECT_EQ(tags.Items(), (TagFieldList{{"Cover Art (Front)", "x"}, {"Comment", "c"}, {"title", "B"}}));

    tags.SetTitle("");
    tags.SetComments("");
    EXPECT_EQ(tags.Items(), (TagFieldList{{"Cover Art (Front)", "x"}})) << "an empty text removes, adds nothing";
}

TEST(APETags, TrackNumberAndCount)
{
    struct Case {
        const char* value;
        // A missing or unreadable part is 0: "x/3" gives 0 and 3, and " 9 of 10" has no slash, so
        // its count stays 0.
        int number, count;
    } cases[] = {{"5/12", 5, 12}, {"7", 7, 0}, {"", 0, 0}, {"x/3", 0, 3}, {" 9 of 10", 9, 0}};
    for (const Case& c : cases) {
        MetaDataImplAPE tags(c.value[0] ? TagFieldList{{"Track", c.value}} : TagFieldList{});
        EXPECT_EQ(tags.TrackNumber(), c.number) << c.value;
        EXPECT_EQ(tags.TrackCount(), c.count) << c.value;
    }

    MetaDataImplAPE tags(TagFieldList{{"Track", "5/12"}, {"other", "o"}});
    // Without a count the slash goes too, and once the number is also 0 the whole item does.
    tags.SetTrackCount(0);
    EXPECT_EQ(tags.Items(), (TagFieldList{{"other", "o"}, {"track", "5"}}));
    tags.SetTrackNumber(0);
    EXPECT_EQ(tags.Items(), (TagFieldList{{"other", "o"}}));
    // A count without a number needs a 0 before the slash to stay readable.
    tags.SetTrackCount(4);
    EXPECT_EQ(tags.Items(), (TagFieldList{{"other", "o"}, {"track", "0/4"}}));
}

TEST(APETags, ItemsForExport)
{
    // Items of a WavPack file go back as they are, unknown keys first.
    PN::MetaData read(PN::MakeMetaDataImplAPE({{"REPLAYGAIN_TRACK_GAIN", "-3 dB"}, {"Title", "t"}}),
                      PN::BextChunk(), PN::SNDMRecords());
    read.SetArtist("a");
    EXPECT_EQ(PN::APEItemsForExport(read),
              (TagFieldList{{"REPLAYGAIN_TRACK_GAIN", "-3 dB"}, {"Title", "t"}, {"artist", "a"}}));

    // Tags of another form give the common fields in a fixed order.
    PN::MetaData other(std::make_unique<PN::MetaDataImplID3>(), PN::BextChunk(), PN::SNDMRecords());
    // The setters run in another order than the expected list, which shows that the order does not
    // come from the calls.
    other.SetTrackCount(10);
    other.SetArtist("The Gulls");
    other.SetTrackNumber(3);
    EXPECT_EQ(PN::APEItemsForExport(other), (TagFieldList{{"artist", "The Gulls"}, {"track", "3/10"}}));
    other.SetTitle("T");
    other.SetComments("C");
    other.SetYear("1999");
    EXPECT_EQ(PN::APEItemsForExport(other), (TagFieldList{{"title", "T"},
                                                           {"artist", "The Gulls"},
                                                           {"year", "1999"},
                                                           {"comment", "C"},
                                                           {"track", "3/10"}}));
}
