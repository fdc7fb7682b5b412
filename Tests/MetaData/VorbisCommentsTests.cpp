// Vorbis comment tags of FLAC and Ogg Vorbis files: chapters read from and
// written to comments, the common fields mapped onto comment names.

#include "MetaData/MetaDataImplFLAC.h"
#include "MetaData/VorbisComments.h"

#include <gtest/gtest.h>

namespace {

using Comments = PN::TagFieldList;

struct ChapterCase {
    const char* name;
    Comments comments;
    std::vector<PN::Marker> markers; // at 44100 Hz
    Comments ordinary;               // the comments Add refused
};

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
        PN::VorbisChapters chapters;
        Comments ordinary;
        for (const auto& [name, value] : c.comments)
            if (!chapters.Add(name, value))
                ordinary.emplace_back(name, value);
        EXPECT_EQ(chapters.IsEmpty(), c.markers.empty()) << c.name;
        EXPECT_EQ(chapters.ToMarkers(44100).List(), c.markers) << c.name;
        EXPECT_EQ(ordinary, c.ordinary) << c.name;
    }
}

TEST(VorbisChapters, TimesAreWrittenAsHoursMinutesSeconds)
{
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
    metadata.SetTitle(std::string("Dawn\0hidden", 11));
    metadata.SetTrackNumber(3);
    metadata.SetMarkers(PN::Markers({PN::Marker(0, "A"), PN::Marker(3980025, "B")}, false));
    const Comments expected = {{"TITLE", "Dawn"},          {"TRACKNUMBER", "3"},         {"chapter001", "00:00:00.000"},
                               {"chapter001name", "A"},    {"chapter002", "00:01:30.250"}, {"chapter002name", "B"},
                               {"ENCODER", "Peltrane"}};
    EXPECT_EQ(PN::VorbisCommentsForExport(metadata, 44100), expected);
}

TEST(VorbisCommentsForExport, FLACTagsKeepTheirCommentsAndMarkersReadBack)
{
    const Comments items = {{"ENCODER", "other"}, {"custom", "x"}, {"TRACKNUMBER", "4/9"}};
    PN::MetaData metadata(PN::MakeMetaDataImplFLAC(items, PN::MetaDataImplWAV(), {}), PN::BextChunk(),
                          PN::SNDMRecords());
    std::vector<PN::Marker> markers;
    for (int i = 0; i < 1001; ++i)
        markers.emplace_back(PN::SampleTime(i) * 100, "m" + std::to_string(i));
    metadata.SetMarkers(PN::Markers(markers, false));
    const Comments written = PN::VorbisCommentsForExport(metadata, 44100);
    ASSERT_EQ(written.size(), items.size() + 2 * markers.size() + 1);
    EXPECT_TRUE(std::equal(items.begin(), items.end(), written.begin()));
    EXPECT_EQ(written[items.size() + 2 * 999].first, "chapter1000");
    EXPECT_EQ(written.back(), (std::pair<std::string, std::string>("ENCODER", "Peltrane")));

    // Every chapter comes back, the thousandth and later too.
    PN::VorbisChapters chapters;
    for (const auto& [name, value] : written)
        chapters.Add(name, value);
    const PN::Markers back = chapters.ToMarkers(44100);
    ASSERT_EQ(back.Size(), 1001);
    for (int i = 0; i < back.Size(); ++i) {
        EXPECT_NEAR(double(back.At(i).Position()), double(markers[size_t(i)].Position()), 45) << i;
        EXPECT_EQ(back.At(i).Name(), markers[size_t(i)].Name());
    }
}

TEST(MetaDataImplFLAC, FieldsAreCommentsNamedIgnoringCase)
{
    PN::MetaDataImplFLAC tags({{"title", "Old"}, {"other", "1"}, {"TITLE", "Older"}, {"tracknumber", "7/12"}},
                              PN::MetaDataImplWAV(), {});
    EXPECT_EQ(tags.Title(), "Old");
    EXPECT_EQ(tags.TrackNumber(), 7);
    EXPECT_EQ(tags.TrackCount(), 12);
    tags.SetTitle("New");
    tags.SetTrackCount(0);
    tags.SetComments("notes");
    // Every spelling of the name goes; the new comment comes at the end.
    const Comments expected = {{"other", "1"}, {"TITLE", "New"}, {"TRACKNUMBER", "7"}, {"DESCRIPTION", "notes"}};
    EXPECT_EQ(tags.Items(), expected);
    tags.SetTrackNumber(0);
    EXPECT_EQ(tags.TrackNumber(), 0);
    EXPECT_EQ(PN::GetTagField(tags.Items(), "TRACKNUMBER"), "");
    std::unique_ptr<PN::MetaDataImpl> copy = tags.CloneImpl();
    ASSERT_TRUE(dynamic_cast<PN::MetaDataImplFLAC*>(copy.get()));
    EXPECT_EQ(static_cast<PN::MetaDataImplFLAC&>(*copy).Items(), tags.Items());
}

} // namespace
