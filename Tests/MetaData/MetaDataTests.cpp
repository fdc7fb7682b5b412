/*
 * Checks that tags behave as plain values although copies share one body: a change first gives the
 * changed object its own body, of the same tag class. That body holds a tag object whose class
 * depends on the file format, a bext chunk, markers and records. The time reference is stored
 * twice, in the tag object and in the bext chunk, and several tests turn on which one is read and
 * on both being written. The rest covers rescaling, copying all fields into another tag class,
 * emptiness and conversion.
 */
#include "MetaData/ImportedFormat.h"
#include "MetaData/MetaData.h"
#include "MetaData/MetaDataImplAIFF.h"
#include "MetaData/MetaDataImplWAV.h"

#include <gtest/gtest.h>

#include <typeinfo>

using PN::MetaData;

TEST(MetaData, DefaultValue)
{
    MetaData m;
    EXPECT_TRUE(m.IsEmpty());
    // Without a chunk the data still has its full fixed length: 858 zero bytes, not an empty
    // string.
    EXPECT_EQ(m.Bext().Data(), std::string(858, '\0'));
    EXPECT_EQ(m.TimeReference(), 0);
    EXPECT_TRUE(m.SNDMRecords().IsEmpty());
    EXPECT_EQ(m.Markers().Size(), 0);
    // typeid on a reference gives the class of the object behind it, so this demands the plain
    // base class and not a format's own.
    EXPECT_EQ(typeid(m.Impl()), typeid(PN::MetaDataImpl));
    EXPECT_EQ(m.Title(), "");
    EXPECT_EQ(m.TrackNumber(), 0);
    EXPECT_TRUE(m.Artwork().IsNull());

    // Only bit depth and codec are given. Among the defaults, jointStereo is the flag that starts
    // out true.
    PN::ImportedFormat format(24, 15);
    EXPECT_EQ(format.bitDepth, 24);
    EXPECT_EQ(format.codec, 15);
    EXPECT_FALSE(format.floatingPoint);
    EXPECT_FALSE(format.vbr);
    EXPECT_TRUE(format.jointStereo);
    EXPECT_EQ(format.bitrate, 0);
    EXPECT_EQ(format.frameRate, 1.0);
    EXPECT_FALSE(format.isMovie);
    EXPECT_TRUE(format.metadata.IsEmpty());
}

TEST(MetaData, ChangesNeverShowThroughACopy)
{
    // Every setter unshares first, even one that stores the value already held.
    using Change = void (*)(MetaData&);
    // Lambdas without captures convert to plain function pointers, which lets the table hold them.
    // The "impl" case matters most to callers: MutableImpl hands out something to write to, so it
    // must unshare before it returns.
    struct Case {
        const char* name;
        Change change;
    } cases[] = {
        {"same title", [](MetaData& m) { m.SetTitle("T"); }},
        {"title", [](MetaData& m) { m.SetTitle("other"); }},
        {"track", [](MetaData& m) { m.SetTrackNumber(4); }},
        {"time reference", [](MetaData& m) { m.SetTimeReference(99); }},
        {"markers", [](MetaData& m) { m.SetMarkers(PN::Markers({{5, "m"}}, false)); }},
        {"bext", [](MetaData& m) { m.SetBext(PN::BextChunk("desc")); }},
        {"records", [](MetaData& m) {
             PN::SNDMRecords r;
             r.Set(PN::FourCC("abcd"), "x");
             m.SetSNDMRecords(r);
         }},
        {"impl", [](MetaData& m) { m.MutableImpl().SetGenre("g"); }},
        {"assign", [](MetaData& m) { m.Assign(MetaData()); }},
    };
    for (const Case& c : cases) {
        MetaData original;
        original.SetTitle("T");
        MetaData copy = original;
        EXPECT_TRUE(copy.SharesBodyWith(original)) << c.name;
        c.change(copy);
        EXPECT_FALSE(copy.SharesBodyWith(original)) << c.name;
        // The original must keep its title and still have nothing else, whichever setter ran on
        // the copy.
        EXPECT_EQ(original.Title(), "T") << c.name;
        EXPECT_EQ(original.TrackNumber(), 0) << c.name;
        EXPECT_EQ(original.TimeReference(), 0) << c.name;
        EXPECT_EQ(original.Markers().Size(), 0) << c.name;
        EXPECT_TRUE(original.Bext().IsEmpty()) << c.name;
        EXPECT_TRUE(original.SNDMRecords().IsEmpty()) << c.name;
        EXPECT_EQ(original.Genre(), "") << c.name;
    }
}

TEST(MetaData, UnsharingKeepsTheTagClassAndFormData)
{
    auto wav = std::make_unique<PN::MetaDataImplWAV>();
    // The record is specific to the WAV class, and the setup has to happen before the object is
    // moved into the tags. If unsharing copied only the common fields, this record would be lost.
    wav->SetRecord(PN::FourCC("iXML"), "<x/>");
    MetaData original(std::move(wav), PN::BextChunk("b"), PN::SNDMRecords());
    MetaData copy = original;
    copy.SetAlbum("A");
    // Stops the test on a mismatch, because the static_cast below is valid only when the object
    // really is of the WAV class.
    ASSERT_EQ(typeid(copy.Impl()), typeid(PN::MetaDataImplWAV));
    EXPECT_EQ(*static_cast<const PN::MetaDataImplWAV&>(copy.Impl()).FindRecord(PN::FourCC("iXML")), "<x/>");
    EXPECT_EQ(copy.Bext().Data().substr(0, 1), "b");
    EXPECT_EQ(copy.Album(), "A");
    EXPECT_EQ(original.Album(), "");
}

TEST(MetaData, TimeReferencePrefersTheBextField)
{
    MetaData m;
    // Writes only the tag object. The bext field is still 0, so 5000 is used as the fallback.
    m.MutableImpl().SetTimeReference(5000);
    EXPECT_EQ(m.TimeReference(), 5000);
    PN::BextChunk bext;
    bext.SetTimeReference(7);
    m.SetBext(bext);
    // Now the bext chunk has a value, and its 7 hides the 5000 still held by the tag object.
    EXPECT_EQ(m.TimeReference(), 7);
    // The setter on the tags writes both places, so they agree again.
    m.SetTimeReference(123);
    EXPECT_EQ(m.Bext().TimeReference(), 123);
    EXPECT_EQ(m.Impl().TimeReference(), 123);
}

TEST(MetaData, RescaleTimeReference)
{
    // The value is scaled by to/from: 441000 * 48000 / 44100 = 480000. Fractions are cut, not
    // rounded, so 1 * 44100 / 48000 = 0.92 becomes 0. A source rate of 0 would mean dividing by
    // zero, and the value stays as it was.
    struct Case {
        int64_t value;
        double from, to;
        int64_t expected;
    } cases[] = {
        {441000, 44100, 48000, 480000},
        {1, 48000, 44100, 0},
        {12345, 48000, 48000, 12345},
        {-441, 44100, 48000, -480},
        {500, 0, 48000, 500},
    };
    for (const Case& c : cases) {
        MetaData m;
        m.SetTimeReference(c.value);
        MetaData shared = m;
        m.RescaleTimeReference(c.from, c.to);
        EXPECT_EQ(m.TimeReference(), c.expected) << c.value << " " << c.from << "->" << c.to;
        EXPECT_FALSE(m.SharesBodyWith(shared)) << "the value is written even when unchanged";
    }
}

TEST(MetaData, AssignCopiesEveryFieldAndKeepsTheClass)
{
    MetaData source;
    source.SetTitle("t");
    source.SetAlbum("a");
    source.SetArtist("r");
    source.SetYear("2019-05-01");
    source.SetGenre("g");
    source.SetComments("c");
    source.SetTrackNumber(3);
    source.SetTrackCount(9);
    source.SetTimeReference(44100);
    source.SetMarkers(PN::Markers({{10, "m"}}, false));
    // Starts from the chunk the tags already hold, which carries the 44100 just set. A new chunk
    // would put 0 in that field.
    PN::BextChunk bext = source.Bext();
    bext.SetDescription("described");
    source.SetBext(bext);
    PN::SNDMRecords records;
    records.Set(PN::FourCC(0xA9524154), "5");
    source.SetSNDMRecords(records);

    // The loop variable is a copy, since elements of a braced list are const and Assign has to
    // change the target.
    for (MetaData target : {MetaData(std::make_unique<PN::MetaDataImplWAV>(), PN::BextChunk(), {}),
                            MetaData(std::make_unique<PN::MetaDataImplAIFF>(), PN::BextChunk(), {}),
                            MetaData(std::make_unique<PN::MetaDataImplID3>(), PN::BextChunk(), {})}) {
        // The reference stays good after Assign: type_info objects live until the program ends and
        // do not belong to the tag object.
        const std::type_info& before = typeid(target.Impl());
        target.Assign(source);
        EXPECT_EQ(typeid(target.Impl()), before);
        EXPECT_EQ(target.Title(), "t");
        EXPECT_EQ(target.Album(), "a");
        EXPECT_EQ(target.Artist(), "r");
        EXPECT_EQ(target.Year(), "2019-05-01");
        EXPECT_EQ(target.Genre(), "g");
        EXPECT_EQ(target.Comments(), "c");
        EXPECT_EQ(target.TrackNumber(), 3);
        EXPECT_EQ(target.TrackCount(), 9);
        EXPECT_EQ(target.TimeReference(), 44100);
        EXPECT_EQ(target.Impl().TimeReference(), 44100);
        EXPECT_TRUE(target.Markers().Equals(source.Markers()));
        EXPECT_EQ(target.Bext().Data(), source.Bext().Data());
        EXPECT_EQ(target.SNDMRecords(), source.SNDMRecords());
    }
    MetaData self = source;
    // Source and target are one object, so an Assign that cleared its target before copying would
    // lose the title and the marker.
    self.Assign(self);
    EXPECT_EQ(self.Title(), "t");
    EXPECT_EQ(self.Markers().Size(), 1);
}

TEST(MetaData, IsEmptyCountsOnlyTagsAndTimeReference)
{
    using Change = void (*)(MetaData&);
    // Tags holding nothing but markers, records or a bext description still count as empty, so
    // IsEmpty does not mean there is nothing to save. A null picture counts as no artwork, while a
    // track count without a track number is enough to make the tags non-empty.
    struct Case {
        const char* name;
        Change change;
        bool empty;
    } cases[] = {
        {"markers only", [](MetaData& m) { m.SetMarkers(PN::Markers({{1, "x"}}, false)); }, true},
        {"records only", [](MetaData& m) {
             PN::SNDMRecords r;
             r.Set(PN::FourCC(0xA9524154), "5");
             m.SetSNDMRecords(r);
         }, true},
        {"bext description only", [](MetaData& m) { m.SetBext(PN::BextChunk("desc")); }, true},
        {"invalid artwork", [](MetaData& m) { m.SetArtwork(PN::Image()); }, true},
        {"year", [](MetaData& m) { m.SetYear("1999"); }, false},
        {"track count", [](MetaData& m) { m.SetTrackCount(2); }, false},
        {"time reference", [](MetaData& m) { m.SetTimeReference(1); }, false},
    };
    for (const Case& c : cases) {
        MetaData m;
        c.change(m);
        EXPECT_EQ(m.IsEmpty(), c.empty) << c.name;
    }
}

TEST(MetaData, ConvertingKeepsTheCommonFields)
{
    MetaData plain;
    plain.SetTitle("x");
    plain.SetTimeReference(10);
    MetaData wav = PN::ConvertMetaData<PN::MetaDataImplWAV>(plain);
    EXPECT_EQ(typeid(wav.Impl()), typeid(PN::MetaDataImplWAV));
    EXPECT_EQ(wav.Title(), "x");
    EXPECT_EQ(wav.TimeReference(), 10);
    // The title is the one record. The time reference is carried over without becoming a record,
    // and fields that were not set leave no blank records behind.
    EXPECT_EQ(static_cast<const PN::MetaDataImplWAV&>(wav.Impl()).Records().size(), 1u);
}
