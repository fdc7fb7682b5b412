/*
 * Checks how markers, import formats, tags and tag differences are turned into Serial values and
 * read back. The writers fill a Value through MyValue and the readers take it through
 * MyConstValue, so a test can compare the saved form itself, or edit it, before reading it again.
 * Full forms stand alone. Difference forms hold only what departs from a base, leave the Value
 * null when nothing does, and have to be applied to that same base to restore the changed tags.
 */
#include "MetaData/ImportedFormatSerial.h"
#include "MetaData/ChunkDiffs.h"
#include "MetaData/MarkersSerial.h"
#include "MetaData/MetaDataImplWAV.h"
#include "MetaData/support/Fixtures.h"
#include "Utils/CacheFolder.h"
#include "Utils/Serial.h"

#include <gtest/gtest.h>

using PN::Serial::MyConstValue;
using PN::Serial::MyValue;
using PN::Serial::Value;

// Each marker is saved as a pair of position and name. The list includes a tie, an empty name,
// quotes, a negative position and 1 << 40, which does not fit in 32 bits.
TEST(SavedForms, MarkersRoundTripKeepingTiesInOrder)
{
    PN::Markers markers(std::vector<PN::Marker>{{48000, "Chorus"}, {0, ""}, {48000, "Same \"place\""},
                                                {-5, "#"}, {1LL << 40, "far"}},
                        false);
    Value saved;
    PN::ToValue(MyValue(saved), markers);
    ASSERT_EQ(saved.Type(), PN::Serial::array_type);
    // The saved order is by position: -5, 0, 48000 "Chorus", 48000 "Same", then 1 << 40. Index 3
    // is thus the second marker of the tie.
    EXPECT_EQ(saved.GetArray()[3], Value(PN::Serial::Array{Value(48000), Value("Same \"place\"")}));
    PN::Markers back;
    PN::FromValue(MyConstValue(saved), back);
    EXPECT_TRUE(back.Equals(markers));

    // Read back in saved order, then sorted stably: ties keep the saved order.
    Value unsorted(PN::Serial::Array{Value(PN::Serial::Array{Value(10), Value("b")}),
                                     Value(PN::Serial::Array{Value(5), Value("a")}),
                                     Value(PN::Serial::Array{Value(10), Value("c")})});
    PN::FromValue(MyConstValue(unsorted), back);
    EXPECT_EQ(back.At(0).Name(), "a");
    EXPECT_EQ(back.At(1).Name(), "b");
    EXPECT_EQ(back.At(2).Name(), "c");
}

// A pair needs a number followed by a text, and too few elements or a wrong type throws. An extra
// third element is ignored.
TEST(SavedForms, MalformedMarkers)
{
    struct Case {
        Value value;
        bool throws;
    } cases[] = {
        {Value(PN::Serial::Array{Value(PN::Serial::Array{Value(1)})}), true},
        {Value(PN::Serial::Array{Value(PN::Serial::Array{Value("x"), Value("y")})}), true},
        {Value(PN::Serial::Array{Value(PN::Serial::Array{Value(1), Value(2)})}), true},
        {Value("not an array"), true},
        {Value(PN::Serial::Array{Value(PN::Serial::Array{Value(1), Value("y"), Value(true)})}), false},
    };
    for (const Case& c : cases) {
        PN::Markers markers;
        // Keeps what the readers print to stderr out of the test log. GoogleTest allows one
        // capture at a time, so each has to be ended before the next case starts.
        testing::internal::CaptureStderr();
        if (c.throws) {
            EXPECT_THROW(PN::FromValue(MyConstValue(c.value), markers), std::runtime_error);
        } else {
            EXPECT_NO_THROW(PN::FromValue(MyConstValue(c.value), markers));
        }
        testing::internal::GetCapturedStderr();
    }
}

// Only five fields are saved. The bitrate and the vbr flag are set here to show that they do not
// come back.
TEST(SavedForms, ImportedFormat)
{
    PN::ImportedFormat format(24, 15);
    format.floatingPoint = true;
    format.frameRate = 44100.5;
    format.isMovie = true;
    format.vbr = true;
    format.bitrate = 320;
    Value saved;
    PN::ImportedFormatToSerial(MyValue(saved), format);
    EXPECT_EQ(saved.GetObject().size(), 5u);
    // Empty tags leave no "metadata" entry.
    EXPECT_FALSE(saved.GetObject().count("metadata"));

    PN::ImportedFormat back(16, 0);
    PN::ImportedFormatFromSerial(MyConstValue(saved), back);
    EXPECT_EQ(back.bitDepth, 24);
    EXPECT_TRUE(back.floatingPoint);
    EXPECT_EQ(back.codec, 15);
    EXPECT_EQ(back.frameRate, 44100.5);
    EXPECT_TRUE(back.isMovie);
    EXPECT_FALSE(back.vbr);
    EXPECT_TRUE(back.jointStereo);
    EXPECT_EQ(back.bitrate, 0);

    // A missing "is-movie" resets the flag to false instead of keeping the true left by the read
    // above, whereas a missing "codec" is an error.
    saved.GetObject().erase("is-movie");
    saved.GetObject()["metadata"] = Value(PN::Serial::Object{{"title", Value("T")}, {"track", Value(4)}});
    PN::ImportedFormatFromSerial(MyConstValue(saved), back);
    EXPECT_FALSE(back.isMovie);
    EXPECT_EQ(back.metadata.Title(), "T");
    EXPECT_EQ(back.metadata.TrackNumber(), 4);

    saved.GetObject().erase("codec");
    // Caught by hand because the message is checked too, which EXPECT_THROW cannot do.
    try {
        PN::ImportedFormatFromSerial(MyConstValue(saved), back);
        ADD_FAILURE() << "no error for a missing codec";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "key not present in MyValue");
    }
}

TEST(SavedForms, FullFormOfTheCommonTags)
{
    PNTest::ScratchFolder folder;
    PN::SetCacheFolder(folder.Path());
    PN::MetaData tags;
    tags.SetTitle("T");
    tags.SetGenre("G");
    tags.SetTrackCount(12);
    tags.SetArtwork(PN::Image("image/jpeg", PNTest::MakePicture(folder / "a.jpg", "color=c=white:s=4x4")));
    Value saved;
    PN::ToValue(MyValue(saved), tags);
    // Unset tags are left out, and so is the artwork, although it was set.
    EXPECT_EQ(saved, Value(PN::Serial::Object{{"genre", Value("G")}, {"title", Value("T")},
                                              {"track-count", Value(12)}}));
    // Reading does understand an "artwork" entry, which names the picture's cache file. The width
    // of 4 below shows that the picture was loaded from it.
    saved.GetObject()["artwork"] = Value(tags.Artwork().CacheFile());
    PN::MetaData back;
    PN::FromValue(MyConstValue(saved), back);
    EXPECT_EQ(back.Title(), "T");
    EXPECT_EQ(back.TrackCount(), 12);
    EXPECT_EQ(back.Artwork().Width(), 4);
    // The result tells whether something changed. The same values again, or a value that is not an
    // object, give false. An empty title counts as a change and clears the old one.
    EXPECT_FALSE(back.UpdateFromValue(MyConstValue(saved)));
    EXPECT_FALSE(back.UpdateFromValue(MyConstValue(Value(5))));
    EXPECT_TRUE(back.UpdateFromValue(MyConstValue(Value(PN::Serial::Object{{"title", Value("")}}))));
    EXPECT_EQ(back.Title(), "");
}

// The three kinds of difference sit under their own keys, "bwf", "sm" and "wav", and each reader
// returns false when its key is absent.
TEST(SavedForms, DifferencesOfBextRecordsAndCalibration)
{
    // Only what differs from the base is written; applying it to the base
    // gives the changed value back.
    PN::BextChunk base(std::string(900, '\0'));
    base.SetOriginator("Orig");
    base.SetTimeReference(77);
    PN::BextChunk changed = base;
    changed.SetTimeReference(99);
    Value none;
    PN::SerializeBextDiff(changed, MyValue(none), base);
    EXPECT_TRUE(none.IsNull()) << "the time reference is not part of the difference";
    changed.SetCodingHistory("A=PCM");
    // A cleared field must be written as an empty text. Left out, it would look unchanged, and the
    // base's "Orig" would survive.
    changed.SetOriginator("");
    Value diff;
    PN::SerializeBextDiff(changed, MyValue(diff), base);
    EXPECT_EQ(diff, Value(PN::Serial::Object{{"bwf", Value(PN::Serial::Object{{"coding-history", Value("A=PCM")},
                                                                           {"originator", Value("")}})}}));
    PN::BextChunk applied = base;
    EXPECT_TRUE(PN::DeserializeBextDiff(applied, MyConstValue(diff)));
    // The fixed part of the record is 602 bytes, with the 8-byte time reference at offset 338.
    // Those bytes are taken from the base before comparing, since applied keeps 77 while changed
    // holds 99.
    EXPECT_EQ(applied.Data().substr(0, 602), changed.Data().substr(0, 602).replace(338, 8, base.Data().substr(338, 8)));
    EXPECT_EQ(applied.CodingHistory(), "A=PCM");
    EXPECT_FALSE(PN::DeserializeBextDiff(applied, MyConstValue(Value(PN::Serial::Object{}))));

    PN::SNDMRecords records, baseRecords;
    baseRecords.Set(PN::FourCC(0xA9524154), "5");
    // This key has no name among the known keys, so its later change cannot appear in the
    // difference.
    baseRecords.Set(PN::FourCC("xxxx"), "outside");
    records = baseRecords;
    Value same;
    PN::SerializeSNDMDiff(records, MyValue(same), baseRecords);
    EXPECT_TRUE(same.IsNull());
    records.Set(PN::FourCC(0xA9524154), "");
    records.Set(PN::FourCC(0xA9505244), "Show");
    records.Set(PN::FourCC("xxxx"), "changed but unnamed");
    Value sm;
    PN::SerializeSNDMDiff(records, MyValue(sm), baseRecords);
    EXPECT_EQ(sm, Value(PN::Serial::Object{{"sm", Value(PN::Serial::Object{{"rating", Value("")},
                                                                         {"show", Value("Show")}})}}));
    PN::SNDMRecords back = baseRecords;
    EXPECT_TRUE(PN::DeserializeSNDMDiff(back, MyConstValue(sm)));
    // The emptied rating comes back as a record with an empty text, not as a missing record, so
    // Find may be dereferenced.
    EXPECT_EQ(*back.Find(PN::FourCC(0xA9524154)), "");
    EXPECT_EQ(*back.Find(PN::FourCC(0xA9505244)), "Show");

    // SerializeExtra compares with the base only if that is a WAV form too. Equal calibration then
    // writes nothing, and changed calibration is written under its record key.
    PN::MetaDataImplWAV wav, wavBase;
    wavBase.SetRecord(PN::FourCC("CAL1"), "cal");
    wav.SetRecord(PN::FourCC("CAL1"), "cal");
    Value wavSame;
    wav.SerializeExtra(MyValue(wavSame), wavBase);
    EXPECT_TRUE(wavSame.IsNull());
    wav.SetRecord(PN::FourCC("CAL1"), "new");
    Value wavDiff;
    wav.SerializeExtra(MyValue(wavDiff), wavBase);
    EXPECT_EQ(wavDiff, Value(PN::Serial::Object{{"wav", Value(PN::Serial::Object{{"CAL1", Value("new")}})}}));
    Value plainDiff;
    wavBase.SerializeExtra(MyValue(plainDiff), PN::MetaDataImpl());
    EXPECT_FALSE(plainDiff.IsNull()) << "a base of another class has no calibration";
    PN::MetaDataImplWAV restored;
    EXPECT_TRUE(restored.DeserializeExtra(MyConstValue(wavDiff)));
    EXPECT_EQ(*restored.FindRecord(PN::FourCC("CAL1")), "new");
    EXPECT_FALSE(restored.DeserializeExtra(MyConstValue(Value())));
}
