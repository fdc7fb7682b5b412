/*
 * Checks the conversion of tags and markers to Scheme lists and back, with libguile evaluating the
 * lists the tests write as text. Work on Scheme values runs in a lambda passed to InGuile; results
 * leave it through captured variables and are compared afterwards in plain C++. Writing gives an
 * association list of the fields that hold something. Reading applies a list to existing tags,
 * leaves alone what the list does not mention and reports whether anything changed. A malformed
 * entry raises a Scheme error, which InGuile turns into false.
 */
#include "MetaData/ImageSCM.h"
#include "MetaData/MarkersSCM.h"
#include "MetaData/MetaDataSCM.h"
#include "MetaData/support/Fixtures.h"
#include "Utils/CacheFolder.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>

using PN::MetaData;

namespace {

// Calls libguile directly, so it may run only inside InGuile. The expression is read as UTF-8 and
// ends at its first NUL.
SCM Eval(const std::string& expression) { return scm_eval_string(scm_from_utf8_string(expression.c_str())); }

std::string Written(SCM value) { return PN::WriteText(value); }

// Runs f in Guile mode; false when a Scheme error ended it.
template <typename F>
bool InGuile(F f)
{
    return PN::WithGuile(std::move(f));
}

// Text, numbers, a bext chunk and records, but no artwork, which needs a cache folder; the
// round-trip test adds it.
MetaData RichTags()
{
    MetaData m;
    m.SetTitle("T\xC3\xADtle");
    m.SetAlbum("Album");
    m.SetArtist("Artist");
    m.SetYear("2019-05-01");
    m.SetGenre("Jazz");
    m.SetComments("Notes");
    m.SetTrackNumber(3);
    m.SetTrackCount(12);
    PN::BextChunk bext;
    bext.SetOriginator("Orig");
    bext.SetCodingHistory("A=PCM");
    m.SetBext(bext);
    PN::SNDMRecords records;
    records.Set(PN::FourCC(0xA9524154), "5");
    // This code has no name on the Scheme side. It is missing from the written list, yet must
    // still be there after the tags are updated from that list.
    records.Set(PN::FourCC("xxxx"), "unnamed");
    records.Set(PN::FourCC(0xA967656E), "Birds");
    m.SetSNDMRecords(records);
    return m;
}

} // namespace

TEST(MetaDataSCM, ToSchemeForms)
{
    // Track number 0 leaves no entry. A bext chunk with nothing but a time reference gives no bwf
    // entry, because that field is not passed to Scheme, and a record with an unknown code gives
    // no sound-miner entry.
    struct Case {
        const char* name;
        MetaData tags;
        std::string expected;
    } cases[] = {
        {"default", MetaData(), "()"},
        {"track count only", [] { MetaData m; m.SetTrackCount(12); m.SetTrackNumber(0); return m; }(),
         "((track-count . 12))"},
        {"bext originator only", [] {
             MetaData m;
             PN::BextChunk b;
             b.SetOriginator("me");
             m.SetBext(b);
             return m;
         }(), "((bwf (originator . \"me\")))"},
        {"bext time reference only", [] { MetaData m; m.SetTimeReference(5); return m; }(), "()"},
        {"records outside the table", [] {
             MetaData m;
             PN::SNDMRecords r;
             r.Set(PN::FourCC("abcd"), "x");
             m.SetSNDMRecords(r);
             return m;
         }(), "()"},
        {"rich", RichTags(),
         "((title . \"T\xC3\xADtle\") (album . \"Album\") (artist . \"Artist\") (year . \"2019-05-01\") "
         "(genre . \"Jazz\") (comments . \"Notes\") (track . 3) (track-count . 12) "
         "(bwf (originator . \"Orig\") (coding-history . \"A=PCM\")) "
         "(sound-miner (rating . \"5\") (category . \"Birds\")))"},
    };
    for (const Case& c : cases) {
        std::string text;
        ASSERT_TRUE(InGuile([&] { text = Written(PN::MetaDataToSCM(c.tags)); }));
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(MetaDataSCM, RoundTripChangesNothing)
{
    PNTest::ScratchFolder folder;
    // Has to come before the image is made, so that its cache file goes into this test's folder.
    PN::SetCacheFolder(folder.Path());
    MetaData tags = RichTags();
    tags.SetArtwork(PN::Image("image/png", PNTest::MakePicture(folder / "a.png", "color=c=blue:s=8x8")));
    MetaData copy = tags;
    bool changed = true;
    std::string before, after;
    ASSERT_TRUE(InGuile([&] {
        SCM list = PN::MetaDataToSCM(tags);
        before = Written(list);
        // The list describes the tags it is applied to, so each value equals the one held and the
        // result must be false.
        changed = copy.UpdateFromSCM(list);
        after = Written(PN::MetaDataToSCM(copy));
    }));
    EXPECT_FALSE(changed);
    EXPECT_EQ(before, after);
    // Artwork is written as a string, the path of its cache file, not as picture bytes.
    EXPECT_NE(before.find("(artwork . \""), std::string::npos);
    // Reading its own cache path back must not swap the picture for a freshly decoded one; that
    // would count as a difference even with equal bytes.
    EXPECT_FALSE(copy.Artwork().Differs(tags.Artwork()));
    EXPECT_EQ(copy.Bext().Data(), tags.Bext().Data());
    EXPECT_EQ(copy.SNDMRecords(), tags.SNDMRecords());

    // A list built from the Scheme side makes tags that convert back to it.
    MetaData fromScheme;
    std::string again;
    ASSERT_TRUE(InGuile([&] {
        // The quote keeps Scheme from running the list as a call. Only the written text is
        // compared afterwards, since these tags cannot have the "xxxx" record that the list never
        // carried.
        fromScheme = MetaData(Eval("'" + before));
        again = Written(PN::MetaDataToSCM(fromScheme));
    }));
    EXPECT_EQ(again, before);
}

TEST(MetaDataSCM, ApplyingLists)
{
    // Entries apply in order, so the last title wins. An empty string clears the title and 0 the
    // track. An unknown key is skipped with whatever value it has: "comment" is not "comments". #f
    // stands for an empty list, and a stray tail after the last pair is ignored.
    struct Case {
        const char* list;
        bool changed;
        std::string title;
        int track;
    } cases[] = {
        {"'((title . \"A\") (title . \"B\"))", true, "B", 3},
        {"'((title . \"\"))", true, "", 3},
        {"'((comment . \"x\"))", false, "Old", 3},
        {"#f", false, "Old", 3},
        {"'((title . \"Old\") (track . 3))", false, "Old", 3},
        {"'((track . 0))", true, "Old", 0},
        {"'((title . \"New\") . tail)", true, "New", 3},
        {"'((other . #f) (track . 7))", true, "Old", 7},
    };
    for (const Case& c : cases) {
        MetaData tags;
        tags.SetTitle("Old");
        tags.SetTrackNumber(3);
        // Starts as the opposite of the expected result, so a call that never sets it fails the
        // check.
        bool changed = !c.changed;
        ASSERT_TRUE(InGuile([&] { changed = tags.UpdateFromSCM(Eval(c.list)); })) << c.list;
        EXPECT_EQ(changed, c.changed) << c.list;
        EXPECT_EQ(tags.Title(), c.title) << c.list;
        EXPECT_EQ(tags.TrackNumber(), c.track) << c.list;
    }
}

TEST(MetaDataSCM, BadValuesRaiseAndChangeNothing)
{
    // Each list opens with a valid album, so an implementation that applied entries while still
    // checking later ones would leave "changed" behind. 4294967296 is 2^32, one more than 32 bits
    // can hold; it must raise and not wrap to 0.
    const char* lists[] = {
        "'((album . \"changed\") (title . #f))",
        "'((album . \"changed\") (track . \"3\"))",
        "'((album . \"changed\") (track . 4294967296))",
        "'((album . \"changed\") (track . 1.5))",
        "'((album . \"changed\") 5)",
        "'((album . \"changed\") (\"title\" . \"x\"))",
        "'((album . \"changed\") (artwork . #f))",
        "'((album . \"changed\") (bwf 5))",
        "'((album . \"changed\") (sound-miner (rating . 5)))",
    };
    for (const char* list : lists) {
        MetaData tags;
        tags.SetAlbum("kept");
        MetaData shared = tags;
        testing::internal::CaptureStderr();
        // The list is made in a statement of its own: the error jumps over this
        // frame, and no temporary of it may be alive then.
        EXPECT_FALSE(InGuile([&] {
            const SCM value = Eval(list);
            tags.UpdateFromSCM(value);
        })) << list;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(tags.Album(), "kept") << list;
        // Stronger than equal values: after a bad list the tags have not even been given a body of
        // their own.
        EXPECT_TRUE(tags.SharesBodyWith(shared)) << list;
    }
}

TEST(MetaDataSCM, BextAndSoundMinerEntries)
{
    // With two bwf entries the first one counts, the opposite of a repeated title. An empty string
    // overwrites a record that exists but does not create one: the empty rating leaves 1 record,
    // and the empty show adds none. Unknown names inside either entry are ignored.
    struct Case {
        const char* list;
        bool changed;
        std::string originator, rating;
        size_t records;
    } cases[] = {
        {"'((bwf (originator . \"me\") (unknown . \"x\")))", true, "me", "5", 1},
        {"'((bwf (originator . \"Orig\")))", false, "Orig", "5", 1},
        {"'((bwf (originator . \"\")))", true, "", "5", 1},
        {"'((bwf (originator . \"a\")) (bwf (originator . \"b\")))", true, "a", "5", 1},
        {"'((sound-miner (rating . \"\")))", true, "Orig", "", 1},
        {"'((sound-miner (rating . \"5\") (show . \"\")))", false, "Orig", "5", 1},
        {"'((sound-miner (show . \"S\") (nothing . \"x\")))", true, "Orig", "5", 2},
    };
    for (const Case& c : cases) {
        MetaData tags;
        PN::BextChunk bext;
        bext.SetOriginator("Orig");
        tags.SetBext(bext);
        PN::SNDMRecords records;
        records.Set(PN::FourCC(0xA9524154), "5");
        tags.SetSNDMRecords(records);
        bool changed = !c.changed;
        ASSERT_TRUE(InGuile([&] { changed = tags.UpdateFromSCM(Eval(c.list)); })) << c.list;
        EXPECT_EQ(changed, c.changed) << c.list;
        EXPECT_EQ(tags.Bext().Originator(), c.originator) << c.list;
        // Find may be dereferenced here because the rating record stays in place even when its
        // text becomes empty.
        EXPECT_EQ(*tags.SNDMRecords().Find(PN::FourCC(0xA9524154)), c.rating) << c.list;
        EXPECT_EQ(tags.SNDMRecords().size(), c.records) << c.list;
    }
    // Records without a rating: an empty rating creates nothing.
    PN::SNDMRecords none;
    bool changed = true;
    ASSERT_TRUE(InGuile([&] {
        // Takes the whole tag list, not just the sound-miner part, and goes round MetaData to
        // start from no records at all.
        changed = PN::SNDMRecordsFromSCM(none, PN::FromSCM<PN::SCMItems>(Eval("'((sound-miner (rating . \"\")))")));
    }));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(none.empty());
}

TEST(MetaDataSCM, ArtworkFromAPairKeepsItsBytes)
{
    PNTest::ScratchFolder folder;
    PN::SetCacheFolder(folder.Path());
    const std::string bytes = PNTest::MakePicture(folder / "a.png", "color=c=green:s=6x5");
    MetaData tags;
    bool changed = false;
    ASSERT_TRUE(InGuile([&] {
        // Artwork may also come as a pair of MIME type and bytes. The pair is built from C++
        // values because picture bytes cannot go through Eval, which expects UTF-8 text without
        // NULs.
        SCM pair = scm_cons(PN::ToSCM("image/png"), PN::BytesToSCM(bytes));
        changed = tags.UpdateFromSCM(scm_list_1(scm_cons(scm_from_utf8_symbol("artwork"), pair)));
    }));
    EXPECT_TRUE(changed);
    EXPECT_EQ(tags.Artwork().MimeType(), "image/png");
    EXPECT_EQ(tags.Artwork().Encoded(), bytes);
    EXPECT_EQ(tags.Artwork().Width(), 6);
    // The cache-file path of another picture is a change; an empty path clears.
    PN::Image other("image/png", bytes + "trailing");
    ASSERT_TRUE(InGuile([&] {
        changed = tags.UpdateFromSCM(Eval("'((artwork . \"" + other.CacheFile() + "\"))"));
    }));
    EXPECT_TRUE(changed);
    // The extra bytes come back too: the cache file keeps the encoded data as given, not just the
    // part a decoder needs.
    EXPECT_EQ(tags.Artwork().Encoded(), bytes + "trailing");
    ASSERT_TRUE(InGuile([&] { changed = tags.UpdateFromSCM(Eval("'((artwork . \"\"))")); }));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(tags.Artwork().IsNull());
}

TEST(MarkersSCM, BothFormsInPairFormOut)
{
    std::string written;
    PN::Markers markers;
    ASSERT_TRUE(InGuile([&] {
        // A marker may be written (position . name) or (position name ...), where further elements
        // are ignored. Input is sorted by position, and the two markers at 48000 keep their input
        // order. Output uses the dotted form only.
        markers = PN::FromSCM<PN::Markers>(Eval("'((48000 . \"Outro\") (0 \"Intro\" extra) (48000 \"Same\"))"));
        written = Written(PN::ToSCM(markers));
    }));
    EXPECT_EQ(written, "((0 . \"Intro\") (48000 . \"Outro\") (48000 . \"Same\"))");
    ASSERT_TRUE(InGuile([&] { markers = PN::FromSCM<PN::Markers>(Eval("#f")); }));
    EXPECT_EQ(markers.Size(), 0);
    // In turn: an entry that is no pair, a position that is no number, a name that is no string,
    // and a fractional position.
    for (const char* bad : {"'(5)", "'((\"x\" . \"y\"))", "'((1 . 2))", "'((1.5 \"x\"))"}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(InGuile([&] { PN::FromSCM<PN::Markers>(Eval(bad)); })) << bad;
        testing::internal::GetCapturedStderr();
    }
}
