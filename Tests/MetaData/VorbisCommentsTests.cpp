// Vorbis comment tags of FLAC and Ogg Vorbis files: chapters read from and
// written to comments, the common fields mapped onto comment names.

#include "MetaData/MetaDataImplFLAC.h"
#include "MetaData/VorbisComments.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Comments = PN::TagFieldList;

// One set of comments offered to VorbisChapters in file order, with the markers and the left-over
// comments expected from it.
struct ChapterCase {
    const char* name;
    Comments comments;
    std::vector<PN::Marker> markers; // at 44100 Hz
    // A comment that is accepted but gives no marker, such as a chapter's url, appears neither
    // here nor in markers.
    Comments ordinary;               // the comments Add refused
};

// A time needs at least two parts separated by colons: 00:01:30.5 is 90.5 s, or 90.5 * 44100 =
// 3991050 samples, while "90.5" alone is refused. Number, time and name may arrive in any order,
// as they are joined by chapter number. The resulting list runs by position: chapter 10 at 1 s
// (44100) comes before chapter 2 at 2 s (88200).
const ChapterCase kChapterCases[] = {
    {"time and name", {{"chapter001", "00:01:30.5"}, {"chapter001NAME", "Intro"}}, {{3991050, "Intro"}}, {}},
    {"upper case, H:M:S without padding", {{"CHAPTER002", "1:2:3"}}, {{3723 * 44100, ""}}, {}},
    {"one part stays ordinary", {{"chapter003", "90.5"}}, {}, {{"chapter003", "90.5"}}},
    {"url dropped, eleven characters ordinary",
     {{"chapter004url", "http://x"}, {"chapter004x", "y"}},
     {},
     {{"chapter004x", "y"}}},
    {"runs of colons are one separator", {{"chapter005", "0::1:2.25"}}, {{static_cast<PN::SampleTime>(62.25 * 44100), ""}}, {}},
    // Numbers that are not numbers stay ordinary comments instead of failing.
    {"number not a number", {{"chapterabc", "00:00:01.0"}, {"chapterxyzname", "A"}}, {},
     {{"chapterabc", "00:00:01.0"}, {"chapterxyzname", "A"}}},
    {"time not a number", {{"chapter006", "aa:bb:cc"}, {"chapter007", "1:x:2"}}, {},
     {{"chapter006", "aa:bb:cc"}, {"chapter007", "1:x:2"}}},
    {"name before time, ordered by number",
     {{"chapter010name", "Ten"}, {"chapter002", "00:00:02.000"}, {"chapter010", "00:00:01.000"}},
     {{44100, "Ten"}, {88200, ""}},
     {}},
    {"a name without a time is at 0", {{"chapter001name", "Lonely"}}, {{0, "Lonely"}}, {}},
    {"four digits read back", {{"chapter1000", "00:00:01.000"}, {"chapter1000name", "Late"}}, {{44100, "Late"}}, {}},
};

TEST(VorbisChapters, CommentsBecomeMarkers)
{
    for (const ChapterCase& c : kChapterCases) {
        // A new collector for each case, since Add gathers chapters across calls.
        PN::VorbisChapters chapters;
        Comments ordinary;
        for (const auto& [name, value] : c.comments)
            if (!chapters.Add(name, value))
                ordinary.emplace_back(name, value);
        // Refused comments and dropped urls must not make the collector count as filled.
        EXPECT_EQ(chapters.IsEmpty(), c.markers.empty()) << c.name;
        EXPECT_EQ(chapters.ToMarkers(44100).List(), c.markers) << c.name;
        EXPECT_EQ(ordinary, c.ordinary) << c.name;
    }
}

// Hours, minutes and seconds are padded to two digits, but hours may grow to three, as in
// 100:00:00.000. Milliseconds are cut, not rounded: sample 44099 of 44100 is 0.99998 s and gives
// .999, where rounding would give a full second.
TEST(VorbisChapters, TimesAreWrittenAsHoursMinutesSeconds)
{
    // The LL suffix matters for the 100-hour case: 360000 * 8000 is 2880000000, more than a 32-bit
    // int holds.
    struct Case {
        PN::SampleTime position;
        double rate;
        const char* text;
    } cases[] = {
        {0, 44100, "00:00:00.000"},          {3980025, 44100, "00:01:30.250"},
        {(3 * 3600 + 25 * 60) * 48000LL, 48000, "03:25:00.000"}, {100 * 3600 * 8000LL, 8000, "100:00:00.000"},
        {44099, 44100, "00:00:00.999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PN::VorbisChapterTime(c.position, c.rate), c.text) << c.position;
}

TEST(VorbisCommentsForExport, OtherTagsGiveFieldsThenChaptersThenEncoder)
{
    PN::MetaData metadata;
    // The explicit length of 11 carries the zero byte and what follows it into the title. The
    // export must stop at the zero byte and write "Dawn".
    metadata.SetTitle(std::string("Dawn\0hidden", 11));
    metadata.SetTrackNumber(3);
    metadata.SetMarkers(PN::Markers({PN::Marker(0, "A"), PN::Marker(3980025, "B")}, false));
    const Comments expected = {{"TITLE", "Dawn"},          {"TRACKNUMBER", "3"},         {"chapter001", "00:00:00.000"},
                               {"chapter001name", "A"},    {"chapter002", "00:01:30.250"}, {"chapter002name", "B"},
                               {"ENCODER", "Peltrane"}};
    EXPECT_EQ(PN::VorbisCommentsForExport(metadata, 44100), expected);
}

// Tags that are already in FLAC form keep unknown comments such as "custom", in their order, and
// get the chapters and the encoder added after them.
TEST(VorbisCommentsForExport, FLACTagsKeepTheirCommentsAndMarkersReadBack)
{
    const Comments items = {{"ENCODER", "other"}, {"custom", "x"}, {"TRACKNUMBER", "4/9"}};
    PN::MetaData metadata(PN::MakeMetaDataImplFLAC(items, PN::MetaDataImplWAV(), {}), PN::BextChunk(),
                          PN::SNDMRecords());
    std::vector<PN::Marker> markers;
    // 1001 markers take the chapter numbers past 999, where three digits no longer suffice. They
    // lie 100 samples or about 2.27 ms apart, so each still has its own millisecond and the order
    // survives the text form.
    for (int i = 0; i < 1001; ++i)
        markers.emplace_back(PN::SampleTime(i) * 100, "m" + std::to_string(i));
    metadata.SetMarkers(PN::Markers(markers, false));
    const Comments written = PN::VorbisCommentsForExport(metadata, 44100);
    // Another program's ENCODER gives way to ours, written last; "4/9",
    // which older exports wrote, is written as other programs read it.
    const Comments standard = {{"custom", "x"}, {"TRACKNUMBER", "4"}, {"TRACKTOTAL", "9"}};
    // Three ordinary comments, a time and a name for each marker, and one ENCODER.
    ASSERT_EQ(written.size(), standard.size() + 2 * markers.size() + 1);
    EXPECT_TRUE(std::equal(standard.begin(), standard.end(), written.begin()));
    // Chapters count from 1 and take two comments each, so the thousandth starts 2 * 999 places
    // after the ordinary ones.
    EXPECT_EQ(written[standard.size() + 2 * 999].first, "chapter1000");
    EXPECT_EQ(written.back(), (std::pair<std::string, std::string>("ENCODER", "Peltrane")));

    // Every chapter comes back, the thousandth and later too.
    PN::VorbisChapters chapters;
    // Add refuses the ordinary comments by itself, so the whole list can be offered and the result
    // ignored.
    for (const auto& [name, value] : written)
        chapters.Add(name, value);
    const PN::Markers back = chapters.ToMarkers(44100);
    ASSERT_EQ(back.Size(), 1001);
    for (int i = 0; i < back.Size(); ++i) {
        // Cutting to whole milliseconds can move a marker by almost 1 ms, or 44.1 samples at this
        // rate, hence the tolerance of 45.
        EXPECT_NEAR(double(back.At(i).Position()), double(markers[size_t(i)].Position()), 45) << i;
        EXPECT_EQ(back.At(i).Name(), markers[size_t(i)].Name());
    }
}

// Values of repeated names are joined with "; ", and "7/12" supplies both the track number and the
// count.
TEST(MetaDataImplFLAC, FieldsAreCommentsNamedIgnoringCase)
{
    PN::MetaDataImplFLAC tags({{"title", "Old"}, {"other", "1"}, {"TITLE", "Older"}, {"tracknumber", "7/12"}},
                              PN::MetaDataImplWAV(), {});
    // Both titles are read; setting one text replaces them.
    EXPECT_EQ(tags.Title(), "Old; Older");
    EXPECT_EQ(tags.TrackNumber(), 7);
    EXPECT_EQ(tags.TrackCount(), 12);
    tags.SetTitle("New");
    // A count of 0 means none: the "/12" goes and the number 7 stays, written under the standard
    // upper-case name.
    tags.SetTrackCount(0);
    tags.SetComments("notes");
    // Every spelling of the name goes; the new comment comes at the end.
    const Comments expected = {{"other", "1"}, {"TITLE", "New"}, {"TRACKNUMBER", "7"}, {"COMMENT", "notes"}};
    EXPECT_EQ(tags.Items(), expected);
    // A number of 0 removes the comment instead of writing "0".
    tags.SetTrackNumber(0);
    EXPECT_EQ(tags.TrackNumber(), 0);
    EXPECT_EQ(PN::GetTagField(tags.Items(), "TRACKNUMBER"), "");
    std::unique_ptr<PN::MetaDataImpl> copy = tags.CloneImpl();
    // The clone must keep its FLAC class, or its comments would be lost. This assertion also
    // guards the static_cast below.
    ASSERT_TRUE(dynamic_cast<PN::MetaDataImplFLAC*>(copy.get()));
    EXPECT_EQ(static_cast<PN::MetaDataImplFLAC&>(*copy).Items(), tags.Items());
}

// The standard names other programs write are read as well as the ones
// older exports wrote, and every value of a repeated name is kept.
TEST(MetaDataImplFLAC, StandardAndOlderNamesAreRead)
{
    // The expected values show which name wins: DATE comes before YEAR, while COMMENT and
    // DESCRIPTION are joined in that order unless their texts are equal. Dates are returned whole,
    // and a missing track number or count reads as 0.
    struct Case {
        const char* name;
        Comments comments;
        std::string artist, year, comment;
        int track, count;
    } cases[] = {
        {"standard names", {{"ARTIST", "Alpha"}, {"artist", "Beta"}, {"DATE", "2003-07-01"}, {"COMMENT", "c"},
                            {"TRACKNUMBER", "4"}, {"TRACKTOTAL", "12"}}, "Alpha; Beta", "2003-07-01", "c", 4, 12},
        {"a year alone as the date, TOTALTRACKS", {{"DATE", "1987"}, {"TOTALTRACKS", "9"}, {"TRACKNUMBER", "2"}},
         "", "1987", "", 2, 9},
        {"older exports' names", {{"YEAR", "1999"}, {"DESCRIPTION", "d"}, {"TRACKNUMBER", "4/12"}}, "", "1999", "d", 4,
         12},
        {"DATE before YEAR, both comments", {{"YEAR", "1999"}, {"DATE", "2001-02"}, {"DESCRIPTION", "d"},
                                             {"COMMENT", "c"}}, "", "2001-02", "c; d", 0, 0},
        {"one text in both comments is read once", {{"COMMENT", "same"}, {"DESCRIPTION", "same"}}, "", "", "same", 0, 0},
        {"a date without a year stays whole", {{"DATE", "circa spring"}}, "", "circa spring", "", 0, 0},
    };
    for (const Case& c : cases) {
        const PN::MetaDataImplFLAC tags(c.comments, PN::MetaDataImplWAV(), {});
        EXPECT_EQ(tags.Artist(), c.artist) << c.name;
        EXPECT_EQ(tags.Year(), c.year) << c.name;
        EXPECT_EQ(tags.Comments(), c.comment) << c.name;
        EXPECT_EQ(tags.TrackNumber(), c.track) << c.name;
        EXPECT_EQ(tags.TrackCount(), c.count) << c.name;
    }
}

// A setter first compares with what the tags read as now. Writing an equal value must change
// nothing, or a joined text like "Alpha; Beta" would replace two separate artists with one.
TEST(MetaDataImplFLAC, SettingWritesStandardNamesAndKeepsWhatReadsTheSame)
{
    struct Case {
        const char* name;
        Comments comments;
        std::function<void(PN::MetaDataImplFLAC&)> set;
        // The order counts as well. Number and count are written together: setting only the number
        // to 5 also adds TRACKTOTAL with the 12 that was read from TOTALTRACKS, and setting the
        // count to 13 splits "4/12" into 4 and 13.
        Comments expected;
    } cases[] = {
        {"unchanged texts keep both artists and the whole date",
         {{"ARTIST", "Alpha"}, {"ARTIST", "Beta"}, {"DATE", "2003-07-01"}},
         [](PN::MetaDataImplFLAC& t) {
             t.SetArtist("Alpha; Beta");
             t.SetYear("2003-07-01");
             t.SetTrackCount(0);
         },
         {{"ARTIST", "Alpha"}, {"ARTIST", "Beta"}, {"DATE", "2003-07-01"}}},
        {"a new year goes to DATE, and to YEAR where there is one", {{"YEAR", "1999"}},
         [](PN::MetaDataImplFLAC& t) { t.SetYear("2004"); }, {{"DATE", "2004"}, {"YEAR", "2004"}}},
        {"a comment goes to DESCRIPTION where that held it", {{"DESCRIPTION", "old"}},
         [](PN::MetaDataImplFLAC& t) { t.SetComments("new"); }, {{"DESCRIPTION", "new"}}},
        {"a count goes to TRACKTOTAL", {{"TRACKNUMBER", "4/12"}},
         [](PN::MetaDataImplFLAC& t) { t.SetTrackCount(13); }, {{"TRACKNUMBER", "4"}, {"TRACKTOTAL", "13"}}},
        {"and to TOTALTRACKS where there is one", {{"TOTALTRACKS", "12"}, {"TRACKNUMBER", "4"}},
         [](PN::MetaDataImplFLAC& t) { t.SetTrackNumber(5); },
         {{"TRACKNUMBER", "5"}, {"TRACKTOTAL", "12"}, {"TOTALTRACKS", "12"}}},
    };
    for (const Case& c : cases) {
        PN::MetaDataImplFLAC tags(c.comments, PN::MetaDataImplWAV(), {});
        c.set(tags);
        EXPECT_EQ(tags.Items(), c.expected) << c.name;
    }
}

// Exports write the names other programs read, whatever form the tags came in.
TEST(VorbisCommentsForExport, StandardNamesAreWritten)
{
    // Plain tags, in no file's own form, so the export has to choose each comment name.
    PN::MetaData other;
    other.SetArtist("Alpha");
    other.SetYear("1987");
    other.SetComments("c");
    other.SetTrackNumber(4);
    other.SetTrackCount(12);
    // Tags with only the older names. The export keeps YEAR and DESCRIPTION and adds DATE and
    // COMMENT with the same texts, unlike SetComments, which writes to DESCRIPTION alone when only
    // that was there.
    PN::MetaData older(PN::MakeMetaDataImplFLAC({{"YEAR", "1999"}, {"DESCRIPTION", "d"}, {"ENCODER", "Peltrane"}},
                                                PN::MetaDataImplWAV(), {}),
                       PN::BextChunk(), PN::SNDMRecords());
    struct Case {
        const char* name;
        // A reference, so both sets of tags have to be declared before the cases and outlive them.
        const PN::MetaData& metadata;
        Comments expected;
    } cases[] = {
        {"another form", other,
         {{"ARTIST", "Alpha"}, {"DATE", "1987"}, {"COMMENT", "c"}, {"TRACKNUMBER", "4"}, {"TRACKTOTAL", "12"},
          {"ENCODER", "Peltrane"}}},
        {"an older export, whose own ENCODER is written once", older,
         {{"YEAR", "1999"}, {"DATE", "1999"}, {"DESCRIPTION", "d"}, {"COMMENT", "d"}, {"ENCODER", "Peltrane"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PN::VorbisCommentsForExport(c.metadata, 44100), c.expected) << c.name;
}

// Of several pictures the front cover is taken, a file icon only when alone.
TEST(PictureChoice, TheFrontCoverIsTaken)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> types;
        int chosen; // index, -1 for none
    } cases[] = {
        {"front then back", {3, 4}, 0}, {"back then front", {4, 3}, 1}, {"icon then back", {1, 4}, 1},
        {"icon alone", {2}, 0},         {"two fronts: the last", {3, 3}, 1}, {"none", {}, -1},
    };
    for (const Case& c : cases) {
        PN::PictureChoice choice;
        for (size_t i = 0; i < c.types.size(); ++i) {
            PN::FLACPicture picture;
            picture.type = c.types[i];
            picture.mimeType = "image/png";
            // The data carries the index, so the check below can tell which picture was kept.
            picture.data = "picture " + std::to_string(i);
            choice.Offer(picture);
        }
        EXPECT_EQ(choice.IsEmpty(), c.chosen < 0) << c.name;
        PN::FLACPicture urlOnly; // a link, not a picture: never taken
        urlOnly.mimeType = "-->";
        urlOnly.data = "http://example.org/cover.png";
        // Offered last, when a choice may already exist: the link must neither fill an empty
        // choice nor push out the chosen picture.
        choice.Offer(urlOnly);
        EXPECT_EQ(choice.IsEmpty(), c.chosen < 0) << c.name;
        if (c.chosen >= 0) {
            EXPECT_EQ(choice.Picture().data, "picture " + std::to_string(c.chosen)) << c.name;
        }
    }
}

TEST(FLACPicture, BlocksRoundTripAndShortOnesAreRefused)
{
    PN::FLACPicture picture;
    picture.mimeType = "image/png";
    picture.description = "cover";
    picture.width = 32;
    picture.height = 24;
    picture.depth = 24;
    // The length is given because the data has a zero byte inside, which would otherwise end the
    // text after 4 bytes. Rendering and parsing must go by the stored length.
    picture.data = std::string("\x89PNG\0bytes", 10);
    const std::string block = PN::RenderFLACPicture(picture);
    PN::FLACPicture back;
    ASSERT_TRUE(PN::ParseFLACPicture(block, back));
    // Rendering the parsed picture again compares the whole block, and so the type, texts and
    // dimensions, in one step.
    EXPECT_EQ(PN::RenderFLACPicture(back), block);
    EXPECT_EQ(back.data, picture.data);
    // The cuts leave nothing, stop inside the second 4-byte field, and drop the last byte of the
    // picture data. The last one shows that a data length reaching past the block is refused, not
    // shortened as an SNDM text is.
    for (size_t cut : {size_t(0), size_t(7), block.size() - 1})
        EXPECT_FALSE(PN::ParseFLACPicture(block.substr(0, cut), back)) << cut;
}

} // namespace
