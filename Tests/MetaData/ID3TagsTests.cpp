/*
 * Exercises ID3v2 tags from frames in memory to tagged MP3 files. The memory tests set values
 * through MetaDataImplID3 and look at the TagLib frames behind them. The file tests work on small
 * files in a scratch folder and mostly pair the program's reader or writer with an outside tool,
 * so that an error common to both of its own sides still shows. Chapters cross both groups:
 * markers count samples while chapter frames count milliseconds, and the sample rate passed along
 * converts between them.
 */
#include "MetaData/MetaDataImplID3.h"
#include "MetaData/MetaDataImplWAV.h"
#include "MetaData/support/Fixtures.h"
#include "Utils/CacheFolder.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <utility>
#include <vector>
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>

using PN::MetaDataImplID3;

namespace {

// Puts raw text into the frame, past the setters, so that the getters can be tried on text the
// setters would not write. Old frames go first, which leaves one at most; an empty text leaves
// none.
void SetTRCK(MetaDataImplID3& id3, const std::string& text)
{
    id3.Tag().removeFrames("TRCK");
    if (text.empty())
        return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TRCK", TagLib::String::UTF8);
    frame->setText(TagLib::String(text, TagLib::String::UTF8));
    // The tag takes over the frame and deletes it, so it must not be deleted here.
    id3.Tag().addFrame(frame);
}

// Gives the frame's text as UTF-8, or "(none)" without a frame, so that a removed frame can be
// told from one with an empty text.
std::string TRCK(const MetaDataImplID3& id3)
{
    const auto& frames = id3.Tag().frameList("TRCK");
    return frames.isEmpty() ? "(none)" : frames.front()->toString().to8Bit(true);
}

// Writes chapters (and a title) into an MP3 file with mutagen.
const char* kMutagenChapters = R"(
import sys
from mutagen.id3 import ID3, CHAP, CTOC, TIT2, CTOCFlags
tags = ID3()
tags.add(TIT2(encoding=3, text=["Book"]))
tags.add(CTOC(element_id="toc", flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED,
              child_element_ids=["c1", "c2", "c3"], sub_frames=[TIT2(encoding=3, text=["TOC"])]))
tags.add(CHAP(element_id="c1", start_time=0, end_time=1500, sub_frames=[TIT2(encoding=3, text=["Intro"])]))
tags.add(CHAP(element_id="c2", start_time=1500, end_time=2500,
              sub_frames=[TIT2(encoding=3, text=["Caf\u00e9"])]))
tags.add(CHAP(element_id="c3", start_time=2500, end_time=3000, sub_frames=[]))
tags.save(sys.argv[1], v2_version=int(sys.argv[2]))
)";

} // namespace

TEST(ID3Tags, TrackNumberAndCountFromTRCK)
{
    // Each side of the slash is read by itself: leading blanks are skipped and reading stops at
    // the first character that is no digit, so " 3x/ 4" gives 3 and 4. A number too large for an
    // int is held at INT32_MAX, and a side without digits gives 0.
    struct Case {
        std::string text;
        int number, count;
    } cases[] = {{"7/12", 7, 12}, {"7", 7, 0}, {"/12", 0, 12}, {"", 0, 0}, {" 3x/ 4", 3, 4}, {"abc", 0, 0},
                 {"-2/5", -2, 5}, {"99999999999/1", INT32_MAX, 1}};
    for (const Case& c : cases) {
        MetaDataImplID3 id3;
        SetTRCK(id3, c.text);
        EXPECT_EQ(id3.TrackNumber(), c.number) << c.text;
        EXPECT_EQ(id3.TrackCount(), c.count) << c.text;
    }
}

TEST(ID3Tags, SettingTrackNumberAndCount)
{
    MetaDataImplID3 id3;
    id3.SetTrackNumber(3);
    EXPECT_EQ(TRCK(id3), "3");
    id3.SetTrackCount(10);
    EXPECT_EQ(TRCK(id3), "3/10");
    // Only 0 stands for "not set"; a negative number is written as it is.
    id3.SetTrackNumber(-1);
    EXPECT_EQ(TRCK(id3), "-1/10");
    // The frame goes only when both values are 0. With the count still at 10 after the first call,
    // the frame has to stay until the second.
    id3.SetTrackNumber(0);
    id3.SetTrackCount(0);
    EXPECT_EQ(TRCK(id3), "(none)");
    id3.SetTrackCount(4);
    EXPECT_EQ(TRCK(id3), "0/4");
}

TEST(ID3Tags, YearAndComment)
{
    MetaDataImplID3 id3;
    id3.SetYear("2019-05-01");
    EXPECT_EQ(id3.Year(), "2019-05-01");
    id3.SetYear("");
    // An empty year takes the frame out instead of leaving one with an empty text.
    EXPECT_TRUE(id3.Tag().frameList("TDRC").isEmpty());
    EXPECT_EQ(id3.Year(), "");
    id3.SetComments("n\xC3\xB6te");
    EXPECT_EQ(id3.Comments(), "n\xC3\xB6te");
    // The frame list holds base class pointers, so the cast is needed to reach the language, which
    // a comment frame carries beside its text.
    auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(id3.Tag().frameList("COMM").front());
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->language(), TagLib::ByteVector("eng"));
}

TEST(ID3Tags, ChunkRendering)
{
    // Tags without frames render to no bytes at all, not to a bare header.
    EXPECT_EQ(PN::MakeID3Chunk(PN::MetaData(std::make_unique<MetaDataImplID3>(), PN::BextChunk(), {})), "");
    EXPECT_EQ(PN::MakeID3Chunk(PN::MetaData()), "");
    PN::MetaData plain;
    plain.SetTitle("Only a title");
    std::string chunk = PN::MakeID3Chunk(plain);
    // Ten bytes is the size of the tag header alone. The fourth byte of the chunk, 3, is the major
    // version, so chunks are written as ID3v2.3.
    ASSERT_GE(chunk.size(), 10u);
    EXPECT_EQ(chunk.substr(0, 4), std::string("ID3\x03", 4));
    MetaDataImplID3 back;
    back.ReadID3Chunk(chunk);
    EXPECT_EQ(back.Title(), "Only a title");
    // The object still holds the title from the read before; bytes that are no tag must clear it,
    // not leave the old frames in place.
    back.ReadID3Chunk("not an ID3 tag at all");
    EXPECT_FALSE(back.HasFrames());

    // A WAV tag object renders its own ID3 part.
    auto wav = std::make_unique<PN::MetaDataImplWAV>();
    wav->SetAlbum("Alb");
    std::string wavChunk = PN::MakeID3Chunk(PN::MetaData(std::move(wav), PN::BextChunk(), {}));
    back.ReadID3Chunk(wavChunk);
    EXPECT_EQ(back.Album(), "Alb");
}

TEST(ID3Tags, ChaptersAndMarkers)
{
    MetaDataImplID3 id3;
    // 66150 samples at 44100 Hz are 1.5 s, hence the 1500 ms below. No length of the sound is
    // passed, so the chapter's end falls back to its start.
    id3.AddChapters(PN::Markers({{66150, "first"}}, false), 44100);
    const auto& chapters = id3.Tag().frameList("CHAP");
    ASSERT_EQ(chapters.size(), 1u);
    auto* chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(chapters.front());
    ASSERT_NE(chapter, nullptr);
    EXPECT_EQ(chapter->elementID(), TagLib::ByteVector("chapter0"));
    EXPECT_EQ(chapter->startTime(), 1500u);
    EXPECT_EQ(chapter->endTime(), 1500u);
    // All bits set marks the byte offset as unused, so players go by the times.
    EXPECT_EQ(chapter->startOffset(), 0xFFFFFFFFu);
    PN::Markers back = id3.ChaptersToMarkers(44100);
    ASSERT_EQ(back.Size(), 1);
    EXPECT_EQ(back.At(0).Position(), 66150);
    EXPECT_EQ(back.At(0).Name(), "first");

    std::vector<PN::Marker> many;
    // 441 samples are exactly 10 ms at 44100 Hz, so the positions convert to whole milliseconds
    // without rounding.
    for (int i = 0; i < 250; ++i)
        many.emplace_back(i * 441, "m" + std::to_string(i));
    MetaDataImplID3 big;
    big.AddChapters(PN::Markers(many, false), 44100);
    // A table of contents stores its number of entries in one byte, so 250 chapters are split into
    // tables of 100, 100 and 50. The first also links the other two, which makes 102 entries.
    const auto& tocs = big.Tag().frameList("CTOC");
    ASSERT_EQ(tocs.size(), 3u);
    struct Toc {
        const char* id;
        const char* title;
        unsigned children;
    } expected[] = {{"toc", "toplevel toc", 100}, {"toc 2", "toplevel toc 2", 100}, {"toc 3", "toplevel toc 3", 50}};
    // Walks the expected rows in step with the frames, so the tables must also come in this order.
    int i = 0;
    for (TagLib::ID3v2::Frame* frame : tocs) {
        auto* toc = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(frame);
        ASSERT_NE(toc, nullptr);
        EXPECT_EQ(toc->elementID(), TagLib::ByteVector(expected[i].id));
        EXPECT_EQ(toc->embeddedFrameList("TIT2").front()->toString(), expected[i].title);
        // The first table is the top-level one and lists the later ones
        // after its chapters; every table is ordered.
        EXPECT_EQ(toc->entryCount(), expected[i].children + (i == 0 ? 2u : 0u));
        EXPECT_EQ(toc->isTopLevel(), i == 0);
        EXPECT_TRUE(toc->isOrdered());
        if (i == 0) {
            const TagLib::ByteVectorList children = toc->childElements();
            // The chapters take indexes 0 to 99, so the links to the later tables start at 100.
            EXPECT_EQ(children[100], TagLib::ByteVector("toc 2"));
            EXPECT_EQ(children[101], TagLib::ByteVector("toc 3"));
        }
        ++i;
    }
    EXPECT_EQ(big.Tag().frameList("CHAP").size(), 250u);
    auto* last = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(big.Tag().frameList("CHAP").back());
    ASSERT_NE(last, nullptr);
    // Element IDs count from 0 and run on across the tables, so the 250th chapter is number 249.
    EXPECT_EQ(last->elementID(), TagLib::ByteVector("chapter249"));
    EXPECT_EQ(big.ChaptersToMarkers(44100).Size(), 250);
    // The tables must go together with the chapters, or they would list elements that no longer
    // exist.
    big.RemoveChapters();
    EXPECT_TRUE(big.Tag().frameList("CHAP").isEmpty());
    EXPECT_TRUE(big.Tag().frameList("CTOC").isEmpty());
    MetaDataImplID3 none;
    // Without markers no table is added either, so the tag stays free of frames.
    none.AddChapters(PN::Markers(), 44100);
    EXPECT_FALSE(none.HasFrames());
}

TEST(ID3Tags, ChaptersWrittenByMutagenReadAsMarkers)
{
    PNTest::ScratchFolder folder;
    // The numbers are the ID3v2 minor versions mutagen saves, 2.3 and 2.4; both must read alike.
    for (const char* version : {"3", "4"}) {
        const std::string path = folder / (std::string("chapters") + version + ".mp3");
        PNTest::MakeSilentMP3(path);
        // With "-c" Python puts the path into sys.argv[1] and the version into sys.argv[2], where
        // the script looks for them.
        PNTest::RunOrFail({"/usr/bin/python3", "-c", kMutagenChapters, path, version});
        ASSERT_TRUE(PN::HasID3Tag(path));
        // Reading replaces the markers passed in: the stale one must be gone, or the count below
        // would be 4.
        PN::Markers markers({{1, "stale"}}, false);
        auto tags = PN::ReadID3MetaData(path, markers, 48000);
        // The chapters and the table carry TIT2 frames of their own; the title must come from the
        // tag's frame, not from an embedded one.
        EXPECT_EQ(tags->Title(), "Book");
        ASSERT_EQ(markers.Size(), 3) << version;
        struct Expect {
            PN::SampleTime position;
            // 48 samples make a millisecond here, so the starts at 1500 and 2500 ms become 72000
            // and 120000. The third chapter has no title frame and gives an empty name.
            const char* name;
        } expected[] = {{0, "Intro"}, {72000, "Caf\xC3\xA9"}, {120000, ""}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(markers.At(i).Position(), expected[i].position);
            EXPECT_EQ(markers.At(i).Name(), expected[i].name);
        }
        // The chapters now live in the markers alone. Frames left in the tag would stand beside
        // the new ones once the markers are written again.
        EXPECT_TRUE(tags->Tag().frameList("CHAP").isEmpty());
        EXPECT_TRUE(tags->Tag().frameList("CTOC").isEmpty());
    }
}

TEST(ID3Tags, TagsWrittenReadBackWithOutsideTools)
{
    PNTest::ScratchFolder folder;
    PN::SetCacheFolder(folder.Path());
    const std::string path = folder / "out.mp3", png = folder / "cover.png";
    PNTest::MakeSilentMP3(path);
    PNTest::MakePicture(png, "color=c=red:s=32x24");

    PN::MetaData tags;
    tags.SetTitle("Caf\xC3\xA9 Song");
    tags.SetArtist("Art\xC3\xAFst");
    tags.SetAlbum("Album");
    tags.SetGenre("Jazz");
    tags.SetYear("2019");
    tags.SetComments("A comment");
    tags.SetTrackNumber(3);
    tags.SetTrackCount(10);
    tags.SetArtwork(PN::Image("image/png", PNTest::ReadFile(png)));
    tags.SetMarkers(PN::Markers({{0, "Start"}, {66150, "Middle"}}, false));
    // The second marker lies at sample 66150, past the 44100 frames given as the length, so its
    // end is held at its start. That is why the listing shows 1500..1500.
    PN::WriteID3Tag(path, tags, 44100, 44100);

    // mid3v2 reads the file with mutagen, not TagLib. In its comment line the empty place between
    // the equals signs is the description.
    std::string listing = PNTest::RunOrFail({"mid3v2", "-l", path});
    for (const char* line : {"TIT2=Caf\xC3\xA9 Song", "TPE1=Art\xC3\xAFst", "TALB=Album", "TCON=Jazz",
                             "TDRC=2019", "TRCK=3/10", "COMM==eng=A comment", "APIC=", "image/png",
                             "CHAP=chapter1 time=1500..1500", "TIT2=Middle", "CTOC=toc"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << " not in\n" << listing;

    std::string eyed3 = PNTest::RunOrFail({"eyeD3", "--no-color", path});
    for (const char* line : {"title: Caf\xC3\xA9 Song", "artist: Art\xC3\xAFst", "album: Album", "track: 3/10",
                             "A comment", "image/png"})
        EXPECT_NE(eyed3.find(line), std::string::npos) << line << " not in\n" << eyed3;

    // Read back by Peltrane too: the chapters come back as markers, and
    // writing again does not duplicate them.
    PN::Markers markers;
    auto back = PN::ReadID3MetaData(path, markers, 44100);
    EXPECT_EQ(back->Title(), "Caf\xC3\xA9 Song");
    EXPECT_EQ(back->TrackCount(), 10);
    EXPECT_EQ(back->Artwork().Width(), 32);
    ASSERT_EQ(markers.Size(), 2);
    EXPECT_EQ(markers.At(1).Position(), 66150);
    // The tags come back without their chapters, so the markers have to be attached again before
    // the second write.
    PN::MetaData reread(std::move(back), PN::BextChunk(), {});
    reread.SetMarkers(markers);
    PN::WriteID3Tag(path, reread, 44100, 44100);
    PN::Markers again;
    PN::ReadID3MetaData(path, again, 44100);
    EXPECT_TRUE(again.Equals(markers));
}

TEST(ID3Tags, FileWithOnlyAnID3v1TagIsTagged)
{
    PNTest::ScratchFolder folder;
    const std::string path = folder / "v1.mp3", bare = folder / "bare.mp3";
    PNTest::MakeSilentMP3(path);
    PNTest::MakeSilentMP3(bare);
    PNTest::RunOrFail({"id3", "-t", "Old title", path});
    std::string bytes = PNTest::ReadFile(path);
    // An ID3v1 tag is the last 128 bytes of a file and starts with "TAG". The check after it rules
    // out an ID3v2 tag at the front, so HasID3Tag can succeed only by looking at the end.
    ASSERT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
    ASSERT_NE(bytes.substr(0, 3), "ID3");
    EXPECT_TRUE(PN::HasID3Tag(path));
    EXPECT_FALSE(PN::HasID3Tag(bare));
    // A file that does not exist counts as untagged and raises no error.
    EXPECT_FALSE(PN::HasID3Tag(folder / "missing.mp3"));
}

TEST(ID3Tags, FailedSaveIsAnError)
{
    PNTest::ScratchFolder folder;
    PN::MetaData tags;
    tags.SetTitle("x");
    const std::string text = folder / "not-mpeg.mp3";
    PNTest::WriteFile(text, "this is not an MPEG file");
    // The failed save must throw and also leave the file's bytes as they were.
    EXPECT_THROW(PN::WriteID3Tag(text, tags, 44100), std::runtime_error);
    EXPECT_EQ(PNTest::ReadFile(text), "this is not an MPEG file");
    EXPECT_THROW(PN::WriteID3Tag(folder / "missing.mp3", tags, 44100), std::runtime_error);
    // A folder given as the path must fail in the same way as a file that is no MPEG or is
    // missing.
    EXPECT_THROW(PN::WriteID3Tag(folder.Path(), tags, 44100), std::runtime_error);
    // Only the text file may remain: neither a temporary file nor a newly created "missing.mp3".
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << "no temporary file left";
}

TEST(ID3Tags, SaveLeavesNeighboursAlone)
{
    // A file named like the temporary file of a save is someone else's.
    PNTest::ScratchFolder folder;
    const std::string path = folder / "song.mp3";
    PNTest::MakeSilentMP3(path);
    // With both names taken, a save that simply reused one of them for its own temporary file
    // would destroy the neighbour's content.
    for (const char* neighbour : {"song.tmp.mp3", "song.tmp 2.mp3"})
        PNTest::WriteFile(folder / neighbour, "a neighbour");
    PN::MetaData tags;
    tags.SetTitle("saved");
    PN::WriteID3Tag(path, tags, 44100);
    for (const char* neighbour : {"song.tmp.mp3", "song.tmp 2.mp3"})
        EXPECT_EQ(PNTest::ReadFile(folder / neighbour), "a neighbour") << neighbour;
    // The three are the song and its two neighbours.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 3) << "no temporary file left";
    EXPECT_NE(PNTest::RunOrFail({"mid3v2", "-l", path}).find("TIT2=saved"), std::string::npos);
}

TEST(ID3Tags, ReadingDropsITunesCommentsAndNormalisesPictureTypes)
{
    PNTest::ScratchFolder folder;
    const std::string path = folder / "itunes.mp3";
    // The signature in the picture's bytes decides first: PNG bytes declared as "image/jpeg" give
    // "image/png". Bytes that are neither PNG nor JPEG go by the declared type, where "PNG" in
    // either case and "image/png" give "image/png", and the rest of the cases end as "image/jpeg".
    struct Case {
        const char* mime;
        const char* expected;
        const char* bytes; // as a Python bytes literal
    } cases[] = {{"PNG", "image/png", "b'GIF89a'"},
                 {"png", "image/png", "b'GIF89a'"},
                 {"image/png", "image/png", "b'GIF89a'"},
                 {"image/gif", "image/jpeg", "b'GIF89a'"},
                 {"", "image/jpeg", "b'GIF89a'"},
                 // Bytes that say what they are keep their own type.
                 {"", "image/png", "b'\\x89PNG....'"},
                 {"image/jpeg", "image/png", "b'\\x89PNG....'"},
                 {"image/jpg", "image/jpeg", "b'\\xff\\xd8\\xff\\xe0'"},
                 {"PNG", "image/jpeg", "b'\\xff\\xd8\\xff\\xe0'"}};
    for (const Case& c : cases) {
        PNTest::MakeSilentMP3(path);
        // The doubled backslashes in the cases reach Python as escapes, and eval turns them into
        // raw bytes such as 0x89, which are awkward to pass as arguments directly.
        const char* script = R"(
import sys
from mutagen.id3 import ID3, COMM, APIC
tags = ID3()
tags.add(COMM(encoding=3, lang="eng", desc="iTunNORM", text=["x"]))
tags.add(COMM(encoding=3, lang="eng", desc="iTunSMPB", text=["y"]))
tags.add(COMM(encoding=3, lang="eng", desc="", text=["kept"]))
tags.add(APIC(encoding=3, mime=sys.argv[2], type=3, desc="", data=eval(sys.argv[3])))
tags.save(sys.argv[1], v2_version=3)
)";
        PNTest::RunOrFail({"/usr/bin/python3", "-c", script, path, c.mime, c.bytes});
        MetaDataImplID3 id3(path);
        // Of the three comments only the one with an empty description is left; the other two
        // would otherwise compete with it for the text of Comments.
        ASSERT_EQ(id3.Tag().frameList("COMM").size(), 1u) << c.mime;
        EXPECT_EQ(id3.Comments(), "kept");
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(id3.Tag().frameList("APIC").front());
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->mimeType().to8Bit(), c.expected) << c.mime << " " << c.bytes;
    }
}

// Players show the picture typed front cover: a tag with several pictures
// gives that one as the artwork (the first picture when none is typed so), a
// new artwork replaces it as a typed front cover and the other pictures stay,
// as mutagen lists them.
TEST(ID3Tags, TheArtworkIsTheFrontCoverAmongSeveralPictures)
{
    PNTest::ScratchFolder folder;
    PN::SetCacheFolder(folder.Path());
    // Each picture has its own size, so the width alone tells which one was chosen.
    const std::string red = PNTest::MakePicture(folder / "red.png", "color=c=red:s=32x24");
    const std::string blue = PNTest::MakePicture(folder / "blue.png", "color=c=blue:s=16x16");
    const std::string green = PNTest::MakePicture(folder / "green.png", "color=c=green:s=8x8");
    using Type = TagLib::ID3v2::AttachedPictureFrame::Type;
    struct Case {
        const char* name;
        Type firstType, secondType; // of the red picture, then the blue one, in file order
        int artworkWidth;           // of the picture read as the artwork (red 32, blue 16)
        // In the first case the blue picture, "two", is the front cover: it is read as the artwork
        // and replaced, while "one" stays a back cover. In the last two cases none is typed so,
        // and the first picture, "one", is replaced.
        const char* replaced;       // the description of the picture the new artwork replaces
        const char* otherAfter;     // mutagen's listing of the picture left alone
    } cases[] = {
        {"back then front", Type::BackCover, Type::FrontCover, 16, "two", "APIC=cover back, one"},
        {"front then back", Type::FrontCover, Type::BackCover, 32, "one", "APIC=cover back, two"},
        {"other then back, none front", Type::Other, Type::BackCover, 32, "one", "APIC=cover back, two"},
        {"back then other, none front", Type::BackCover, Type::Other, 32, "one", "APIC=other, two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagLib::ID3v2::Tag made;
        const std::pair<Type, const std::string*> pictures[] = {{c.firstType, &red}, {c.secondType, &blue}};
        const char* descriptions[] = {"one", "two"};
        for (int i = 0; i < 2; ++i) {
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setType(pictures[i].first);
            frame->setMimeType("image/png");
            frame->setDescription(descriptions[i]);
            frame->setPicture(TagLib::ByteVector(pictures[i].second->data(), unsigned(pictures[i].second->size())));
            made.addFrame(frame);
        }
        // Rendering and reading back sends the pictures through the same parsing as a chunk,
        // instead of handing the frames over directly.
        const TagLib::ByteVector rendered = made.render(TagLib::ID3v2::v3);
        auto tags = std::make_unique<MetaDataImplID3>();
        tags->ReadID3Chunk(std::string(rendered.data(), rendered.size()));
        EXPECT_EQ(tags->Artwork().Width(), c.artworkWidth);
        EXPECT_EQ(tags->Artwork().MimeType(), "image/png");
        EXPECT_EQ(tags->Artwork().Encoded(), c.artworkWidth == 16 ? blue : red);

        const std::string path = folder / "pictures.mp3";
        PNTest::MakeSilentMP3(path);
        tags->SetArtwork(PN::Image("image/png", green));
        // The move leaves the pointer empty, so the checks and the new artwork have to come before
        // it.
        PN::MetaData metadata(std::move(tags), PN::BextChunk(), {});
        PN::WriteID3Tag(path, metadata, 44100, 44100);
        const std::string listing = PNTest::RunOrFail({"mutagen-inspect", path});
        // The replaced frame keeps its description but gets the front cover type and the new
        // bytes; the size in the listing is that of the green picture.
        EXPECT_NE(listing.find(std::string("APIC=cover front, ") + c.replaced + " (image/png, " +
                               std::to_string(green.size()) + " bytes)"),
                  std::string::npos)
            << listing;
        EXPECT_NE(listing.find(c.otherAfter), std::string::npos) << listing;
        PN::Markers again;
        // Once typed as front cover, the new picture must also be the one chosen on the next read,
        // wherever its frame stands.
        EXPECT_EQ(PN::ReadID3MetaData(path, again, 44100)->Artwork().Encoded(), green);
    }
}

// An artwork set on a tag without pictures is the front cover, with the
// picture's own bytes and MIME type, in MP3 files and in ID3 chunks alike.
TEST(ID3Tags, NewArtworkIsTheFrontCoverWithItsOwnBytes)
{
    PNTest::ScratchFolder folder;
    PN::SetCacheFolder(folder.Path());
    const std::string png = PNTest::MakePicture(folder / "cover.png", "color=c=red:s=32x24");
    const std::string jpeg = PNTest::MakePicture(folder / "cover.jpg", "color=c=blue:s=16x16");
    struct Case {
        const char* mime;
        const std::string* bytes;
    } cases[] = {{"image/png", &png}, {"image/jpeg", &jpeg}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime);
        PN::MetaData metadata;
        metadata.SetTitle("Covered");
        metadata.SetArtwork(PN::Image(c.mime, *c.bytes));
        const std::string path = folder / "covered.mp3";
        PNTest::MakeSilentMP3(path);
        PN::WriteID3Tag(path, metadata, 44100, 44100);
        const std::string listing = PNTest::RunOrFail({"mutagen-inspect", path});
        // The two blanks after the comma enclose an empty description: a new artwork frame has
        // none.
        EXPECT_NE(listing.find(std::string("APIC=cover front,  (") + c.mime + ", " + std::to_string(c.bytes->size()) +
                               " bytes)"),
                  std::string::npos)
            << listing;
        const std::string eyed3 = PNTest::RunOrFail({"eyeD3", "--no-color", path});
        EXPECT_NE(eyed3.find(std::string("FRONT_COVER Image: [Size: ") + std::to_string(c.bytes->size()) +
                             " bytes] [Type: " + c.mime + "]"),
                  std::string::npos)
            << eyed3;

        MetaDataImplID3 chunk;
        // The same metadata goes through a chunk in memory, without a file, and must give the same
        // frame.
        chunk.ReadID3Chunk(PN::MakeID3Chunk(metadata));
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(chunk.Tag().frameList("APIC").front());
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        // The length is passed because picture bytes contain NULs, at which a plain C string would
        // end.
        EXPECT_EQ(std::string(picture->picture().data(), picture->picture().size()), *c.bytes);
    }
}

// Each chapter ends where the next one starts, the last at the end of the
// sound; an end never comes before its start.
TEST(ID3Tags, ChaptersEndWhereTheNextBegins)
{
    // Times are cut to whole milliseconds: 100000 samples at 44100 Hz are 2267.57 ms and give
    // 2267, and 130000 give 2947. Of two markers at sample 500 the first is empty, 11 to 11, and
    // the second runs to the end at 1000. With a length of 0, or a start of 2000 behind an end of
    // 1000, the end equals the start.
    struct Case {
        const char* name;
        std::vector<PN::Marker> markers;
        PN::SampleTime frameCount;
        std::vector<std::pair<unsigned, unsigned>> times; // start and end, in milliseconds
    } const cases[] = {
        {"three, then the end", {{0, "a"}, {44100, "b"}, {100000, "c"}}, 130000, {{0, 1000}, {1000, 2267}, {2267, 2947}}},
        {"the last at the very end", {{0, "a"}, {130000, "b"}}, 130000, {{0, 2947}, {2947, 2947}}},
        {"two at one place", {{500, "a"}, {500, "b"}}, 44100, {{11, 11}, {11, 1000}}},
        {"no length known", {{44100, "a"}}, 0, {{1000, 1000}}},
        {"past the end", {{88200, "a"}}, 44100, {{2000, 2000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetaDataImplID3 id3;
        id3.AddChapters(PN::Markers(c.markers, false), 44100, c.frameCount);
        std::vector<std::pair<unsigned, unsigned>> times;
        for (TagLib::ID3v2::Frame* frame : id3.Tag().frameList("CHAP"))
            if (auto* chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(frame))
                times.emplace_back(chapter->startTime(), chapter->endTime());
        // Comparing the whole lists also catches a chapter that is missing, extra or out of order.
        EXPECT_EQ(times, c.times);
        // Even a single chapter gets a table of contents, which is top-level and ordered.
        auto* toc = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(id3.Tag().frameList("CTOC").front());
        ASSERT_NE(toc, nullptr);
        EXPECT_TRUE(toc->isTopLevel());
        EXPECT_TRUE(toc->isOrdered());
    }
}
