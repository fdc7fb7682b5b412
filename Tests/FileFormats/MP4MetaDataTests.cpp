// Tags, artwork, chapters and speech markers of MP4-family exports, judged by
// ffprobe and AtomicParsley, and tags AtomicParsley wrote, read by us.

#include "FileFormats/FFMpegMetaData.h"
#include "FileFormats/MP4MetaData.h"
#include "FileFormats/RegisterFileFormats.h"
#include "MetaData/Image.h"
#include "MetaData/ImportedFormat.h"
#include "MetaData/Marker.h"
#include "MetaData/Markers.h"
#include "MetaData/MetaDataImplMP4.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

using PN::SampleTest::MemoryData;
using FileType = PN::FormatSettings::FileType;
using Codec = PN::FormatSettings::Codec;

namespace {

// Both channels hold the same sine at 0.4 of full scale. The phase moves 0.05 radians a frame, so
// a period is about 126 frames, near 382 Hz at the default 48000. Even the 300-frame sound of the
// chapter test therefore holds more than two periods.
std::shared_ptr<MemoryData> MP4Sine(PN::SampleTime frames, double rate = 48000)
{
    std::vector<float> samples;
    for (PN::SampleTime f = 0; f < frames; ++f)
        samples.push_back(0.4f * std::sin(float(f) * 0.05f));
    return std::make_shared<MemoryData>(rate, std::vector<std::vector<float>>{samples, samples});
}

// Only the container and the codec are chosen; every other setting keeps its default, so a changed
// default reaches all the exports of these tests.
PN::FormatSettings M4A()
{
    PN::FormatSettings settings;
    settings.fileType = FileType::m4a;
    settings.codec = Codec::aac;
    return settings;
}

// SetUp runs before each test, so registration is repeated when several tests share a process and
// has to stand that.
class MP4MetaData : public testing::Test {
protected:
    void SetUp() override { PN::RegisterFileFormats(); }

    // A failed ffmpeg is recorded with EXPECT, as ASSERT cannot be used in a function that returns
    // a value; the caller then goes on with a path that may not exist. Each test calls this at
    // most once, and the name is fixed: ffmpeg asks before it overwrites a file.
    std::string Cover()
    {
        const std::string path = folder_ / "cover.png";
        EXPECT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=16x16",
                                       "-frames:v", "1", path}), "");
        return path;
    }

    // googletest builds a new fixture object for each test, so tests may use the same file names
    // without meeting each other's files.
    PNTest::ScratchFolder folder_;
};

// Chapters have to cover the sound from its start, so two named markers in 300 frames give three
// chapters: 0 to 100 without a marker of its own, 100 to 200 and 200 to 300.
TEST_F(MP4MetaData, MarkersBecomeChaptersTheFirstUntitled)
{
    PN::MetaData metadata;
    PN::Markers markers;
    markers.Add(PN::Marker(100, "second"), false);
    // Longer than the 1023 bytes chapter titles were once cut to, mid-character.
    std::string longName = "third ";
    // Each é takes two bytes in UTF-8, so the name has 6 + 1400 = 1406 bytes. A cut at 1023 would
    // leave 1017 bytes after the prefix, an odd number, and so split the 509th é.
    for (int i = 0; i < 700; ++i)
        longName += "\u00e9";
    markers.Add(PN::Marker(200, longName), false);
    markers.Add(PN::MakeSpeechMarker(250, "word"), false); // a word is no chapter
    metadata.SetMarkers(markers);
    const std::string path = folder_ / "chapters.m4a";
    std::string errors;
    ASSERT_TRUE(PN::ExportSound(MP4Sine(300), path, M4A(), metadata, false, {}, &errors)) << errors;

    const PNTest::ToolResult probe =
        PNTest::RunTool({"ffprobe", "-v", "error", "-show_chapters", "-of", "csv=p=0", path});
    // id, time base, start, start time, end, end time, title
    std::vector<std::string> lines;
    // One line stands for one chapter, which holds because no marker name contains a line break or
    // needs one.
    std::istringstream in(probe.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    // Four lines would mean that the speech marker became a chapter, two that the stretch before
    // the first marker was dropped. It has to be an ASSERT, as the lines are indexed next.
    ASSERT_EQ(lines.size(), 3u) << probe.out;
    EXPECT_NE(lines[1].find("second"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(longName), std::string::npos) << lines[2];

    // Movie header first, for players that stream.
    const std::string bytes = PNTest::ReadFile(path);
    // If moov is missing, find gives npos, the largest size_t, and the comparison fails as well.
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

// The same export is judged twice: by AtomicParsley's listing, which shows that other software
// understands the tags, and by reading it back, which also covers the speech markers.
TEST_F(MP4MetaData, TagsArtworkAndSpeechMarkersComeBackAndAtomicParsleyReadsThem)
{
    // The fields set through this pointer have to be filled in before the move into the metadata
    // below, which leaves the pointer null. The title, artist, track and artwork go through the
    // MetaData interface instead.
    auto tags = std::make_unique<PN::MetaDataImplMP4>();
    tags->composer = "Composer Ç";
    tags->tempo = 121;
    tags->compilation = true;
    tags->discNumber = 2;
    tags->discCount = 3;
    PN::MetaData metadata(std::move(tags), PN::BextChunk(), PN::SNDMRecords());
    metadata.SetTitle("Title ü");
    metadata.SetArtist("Artist");
    metadata.SetTrackNumber(4);
    metadata.SetTrackCount(9);
    metadata.SetArtwork(PN::Image("image/png", PNTest::ReadFile(Cover())));
    PN::Markers markers;
    // Chapters and speech share one marker list, and IsSpeech is what separates them again after
    // reading. All three positions lie inside the 96000 frames exported.
    markers.Add(PN::Marker(24000, "chapter"), false);
    markers.Add(PN::MakeSpeechMarker(48000, "hello"), false);
    markers.Add(PN::MakeSpeechMarker(72000, "world"), false);
    metadata.SetMarkers(markers);
    const std::string path = folder_ / "tagged.m4a";
    std::string errors;
    // This is the one export of the fixture that passes true here, and the one whose speech
    // markers are expected back.
    ASSERT_TRUE(PN::ExportSound(MP4Sine(96000), path, M4A(), metadata, true, {}, &errors)) << errors;

    const PNTest::ToolResult listing = PNTest::RunTool({"AtomicParsley", path, "-t"});
    EXPECT_EQ(listing.exitCode, 0);
    for (const char* expected : {"Title ü", "Artist", "Composer Ç", "121", "4 of 9", "2 of 3", "covr"})
        EXPECT_NE(listing.out.find(expected), std::string::npos) << expected << " in\n" << listing.out;

    PN::ImportedFormat format;
    ASSERT_TRUE(PN::ReadSoundFile(path, format));
    const PN::MetaData& back = format.metadata;
    EXPECT_EQ(back.Title(), "Title ü");
    EXPECT_EQ(back.TrackNumber(), 4);
    EXPECT_TRUE(back.Artwork().IsValid());
    // The cast gives null if the reader chose another implementation, so it is asserted before the
    // MP4 fields are reached.
    const auto* mp4 = dynamic_cast<const PN::MetaDataImplMP4*>(&back.Impl());
    ASSERT_TRUE(mp4);
    EXPECT_EQ(mp4->composer, "Composer Ç");
    EXPECT_EQ(mp4->tempo, 121);
    EXPECT_TRUE(mp4->compilation);
    EXPECT_EQ(mp4->discNumber, 2);
    std::vector<std::pair<PN::SampleTime, std::string>> speech;
    bool chapter = false;
    // Speech is collected in list order and must match exactly in count, frame position and text.
    // The chapter is only looked for by name, so further markers that are not speech, such as one
    // for an untitled opening chapter, do no harm.
    for (int i = 0; i < back.Markers().Size(); ++i) {
        const PN::Marker& m = back.Markers().At(i);
        if (m.IsSpeech())
            speech.emplace_back(m.Position(), m.Text());
        chapter = chapter || m.Name() == "chapter";
    }
    EXPECT_TRUE(chapter);
    ASSERT_EQ(speech.size(), 2u);
    EXPECT_EQ(speech[0], std::make_pair(PN::SampleTime(48000), std::string("hello")));
    EXPECT_EQ(speech[1], std::make_pair(PN::SampleTime(72000), std::string("world")));
}

// The export starts with empty metadata, so the values checked below can only come from
// AtomicParsley.
TEST_F(MP4MetaData, TagsAtomicParsleyWroteAreRead)
{
    const std::string path = folder_ / "theirs.m4a";
    ASSERT_TRUE(PN::ExportSound(MP4Sine(48000), path, M4A(), PN::MetaData(), false, {}, nullptr));
    // Without --overWrite AtomicParsley leaves its input alone and writes the result under another
    // name, and the untagged file would be read. The single argument 1/2 has to come back as disc
    // number 1 and disc count 2.
    ASSERT_EQ(PNTest::MakeFixture({"AtomicParsley", path, "--composer", "Someone", "--bpm", "98", "--compilation",
                                   "true", "--disk", "1/2", "--artwork", Cover(), "--overWrite"}), "");
    PN::ImportedFormat format;
    ASSERT_TRUE(PN::ReadSoundFile(path, format));
    const auto* mp4 = dynamic_cast<const PN::MetaDataImplMP4*>(&format.metadata.Impl());
    ASSERT_TRUE(mp4);
    EXPECT_EQ(mp4->composer, "Someone");
    EXPECT_EQ(mp4->tempo, 98);
    EXPECT_TRUE(mp4->compilation);
    EXPECT_EQ(mp4->discNumber, 1);
    EXPECT_EQ(mp4->discCount, 2);
    EXPECT_EQ(format.metadata.Artwork().MimeType(), "image/png");
}

// MP4 covers carry no type: the first is the front cover, as players take
// it. It reads back with its own bytes, JPEG or PNG, and an export writes
// it first, the other covers after it.
TEST_F(MP4MetaData, OfSeveralCoversTheFirstIsTheArtworkWithItsOwnBytes)
{
    // The covers differ in format, colour and size, so taking one for the other shows in both the
    // MIME type and the bytes.
    const std::string png = Cover(), jpeg = folder_ / "second.jpg";
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=32x24", "-frames:v",
                                   "1", jpeg}), "");
    // Both orders are tried: a reader that preferred PNG or JPEG over position would pass one case
    // and fail the other.
    struct Case {
        const char* name;
        std::string first, second;
        const char* mimeType;
    } const cases[] = {{"PNG first", png, jpeg, "image/png"}, {"JPEG first", jpeg, png, "image/jpeg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_ / "covers.m4a", again = folder_ / "again.m4a";
        ASSERT_TRUE(PN::ExportSound(MP4Sine(48000), path, M4A(), PN::MetaData(), false, {}, nullptr));
        ASSERT_EQ(PNTest::MakeFixture({"AtomicParsley", path, "--artwork", c.first, "--artwork", c.second,
                                       "--overWrite"}), "");
        // This makes sure that the file really holds two covers before our reader is judged by it.
        ASSERT_NE(PNTest::RunTool({"AtomicParsley", path, "-t"}).out.find("2 pieces of artwork"), std::string::npos);
        PN::ImportedFormat format;
        // The sound is kept, as it is the source of the second export, together with the metadata
        // read here.
        PN::SoundDataPtr data = PN::ReadSoundFile(path, format);
        ASSERT_TRUE(data);
        EXPECT_EQ(format.metadata.Artwork().MimeType(), c.mimeType);
        EXPECT_EQ(format.metadata.Artwork().Encoded(), PNTest::ReadFile(c.first));
        // Written back, the file keeps both covers, the artwork first.
        ASSERT_TRUE(PN::ExportSound(data, again, M4A(), format.metadata, false, {}, nullptr));
        EXPECT_NE(PNTest::RunTool({"AtomicParsley", again, "-t"}).out.find("2 pieces of artwork"), std::string::npos);
        // ffmpeg shows covers as video streams, so 0:v:0 is the first one. Copying the stream
        // instead of encoding it again is what lets the output be compared byte for byte with the
        // original picture.
        const std::string picture = PNTest::RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", again, "-map", "0:v:0",
                                                     "-c", "copy", "-f", "image2pipe", "-"})
                                        .out;
        EXPECT_EQ(picture, PNTest::ReadFile(c.first));
    }
}

// The file is 4096 times the letter x and has no MP4 boxes. It is opened for reading and writing,
// so the failure comes from its content and not from missing access, and the title gives the call
// something to write.
TEST_F(MP4MetaData, AFileThatCannotBeTaggedFailsTheWrite)
{
    const std::string path = folder_ / "not.m4a";
    PNTest::WriteFile(path, std::string(4096, 'x'));
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PN::MetaData metadata;
    metadata.SetTitle("lost?");
    EXPECT_THROW(PN::WriteMP4MetaData(fd, path, metadata, 48000, 1000), std::runtime_error);
    // The test opened the descriptor and closes it here; EXPECT_THROW catches the exception, so
    // this line is reached.
    close(fd);
}

// With markers even the stretch before the first one becomes a chapter; without any, ffprobe must
// print no chapter section at all.
TEST_F(MP4MetaData, EmptyMetadataLeavesTheExportAsEncoded)
{
    const std::string path = folder_ / "plain.m4a";
    ASSERT_TRUE(PN::ExportSound(MP4Sine(48000), path, M4A(), PN::MetaData(), false, {}, nullptr));
    const PNTest::ToolResult probe = PNTest::RunTool({"ffprobe", "-v", "error", "-show_chapters", path});
    EXPECT_EQ(probe.out.find("CHAPTER"), std::string::npos);
}

// The top-level boxes in the order ffprobe's MP4 reader meets them.
std::vector<std::string> TopLevelBoxes(const std::string& path)
{
    // ffprobe writes its trace to standard error, so that is merged into the output searched
    // below. The lambda is called on the spot to build the options.
    const PNTest::ToolResult trace =
        PNTest::RunToolWith({"ffprobe", "-v", "trace", path}, [] {
            PNTest::ToolOptions options;
            options.errorsToOutput = true;
            return options;
        }());
    std::vector<std::string> boxes;
    // Six is the length of the text searched for, so the type starts at at + 6. In "type:'moov'
    // parent:'root' " found at 0, the type starts at 6, the closing quote is at 10, and 10 - 0 - 6
    // gives the four letters. The 16 characters from that quote on must name root as the parent;
    // boxes nested in others name another parent and are skipped.
    for (size_t at = 0; (at = trace.out.find("type:'", at)) != std::string::npos; at += 6) {
        const size_t end = trace.out.find('\'', at + 6);
        const std::string type = trace.out.substr(at + 6, end - at - 6);
        if (trace.out.compare(end, 16, "' parent:'root' ") == 0)
            boxes.push_back(type);
    }
    return boxes;
}

// Every tagged export, with or without markers, has its index in front of
// the samples, as ffprobe reads the boxes.
TEST_F(MP4MetaData, EveryTaggedExportHasItsIndexFirst)
{
    // Each flag adds one kind of metadata, and each case has at least one set, so no export here
    // is untagged.
    struct Case {
        const char* name;
        bool title;
        bool markers;
        bool artwork;
    } cases[] = {
        {"a title, no markers", true, false, false},
        {"artwork only", false, false, true},
        {"a title and markers", true, true, false},
        {"markers only", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PN::MetaData metadata;
        if (c.title)
            metadata.SetTitle("Boxes");
        if (c.artwork)
            metadata.SetArtwork(PN::Image("image/png", PNTest::ReadFile(Cover())));
        if (c.markers) {
            PN::Markers markers;
            markers.Add(PN::Marker(24000, "middle"), false);
            metadata.SetMarkers(markers);
        }
        const std::string path = folder_ / "tagged.m4a";
        ASSERT_TRUE(PN::ExportSound(MP4Sine(48000), path, M4A(), metadata, false, {}, nullptr));
        const std::vector<std::string> boxes = TopLevelBoxes(path);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        // Both boxes have to be found before their order means anything: a missing mdat would give
        // end(), which every found moov precedes.
        ASSERT_NE(moov, boxes.end());
        ASSERT_NE(mdat, boxes.end());
        EXPECT_LT(moov, mdat);
        PN::ImportedFormat format;
        // AAC codes 1024 frames a packet and 48000 is 46.875 packets, so a length in whole packets
        // would be at least 48128. The exact count shows that the padding is still left out after
        // tagging.
        EXPECT_EQ(PN::ReadSoundFile(path, format)->MaxFrameCount(), 48000);
        if (c.title) {
            EXPECT_EQ(format.metadata.Title(), "Boxes");
        }
    }
}

} // namespace
