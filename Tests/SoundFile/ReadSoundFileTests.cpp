/*
 * Checks how a sound file is opened: which decoder gets it first, where its tags come from, and
 * what the error says when it cannot be read. Fake decoders, registered once for the suite and
 * chosen by extension, each report their own codec number, so the resulting format tells which of
 * them did the work. Detection by the first bytes and the wording of the reasons are also tested
 * directly, on short headers built by hand. A metadata reader installed by a test is shared with
 * the tests that follow and has to be taken out again.
 */
#include "MetaData/MetaDataImplAIFF.h"
#include "SoundFile/MP4MetaDataHooks.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/support/FakeFileFormats.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using PN::FormatTest::Decodes;
using PN::FormatTest::FakeFormat;

namespace {

PN::MetaData DecodedTags()
{
    PN::MetaData metadata;
    metadata.SetTitle("from the decoder");
    // Position 1000 is also where the chapter test puts a chapter, which brings out the order of
    // markers at equal positions.
    metadata.SetMarkers(PN::Markers({PN::Marker(1000, "Decoded"), PN::Marker(3000, "Late")}, false));
    return metadata;
}

class ReadSoundFile : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Decoders that take anything with their extension, as the MP3 and
        // MP4 decoders would.
        static FakeFormat mp3("MP3ish", "mp3", Decodes(15, 2, 44100, 500, DecodedTags()));
        static FakeFormat mp4("MP4ish", "m4a", Decodes(1, 2, 44100, 500, DecodedTags()));
        // Always refuses, and its message has to turn up in the list of readers tried.
        static FakeFormat text("Texts", "txt", [](const std::string&) -> std::unique_ptr<PN::FileDecoder> {
            throw std::runtime_error("not a sound");
        });
        // Takes any file, as libsndfile takes a FLAC file named .wav, but
        // reads no tags; the FLAC decoder reads them.
        static FakeFormat wav("WAVish", "wav", [](const std::string& path) -> std::unique_ptr<PN::FileDecoder> {
            // A missing path or a folder is refused here too, so the cases that use them cannot
            // succeed through this decoder.
            struct stat status;
            if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                throw std::runtime_error("no such file");
            // Codec 7 and no tags, against codec 8 with tags from the FLAC decoder, show which of
            // the two read a file.
            return Decodes(7, 2, 44100, 500)(path);
        });
        static FakeFormat flac("FLACish", "flac", Decodes(8, 2, 44100, 500, DecodedTags()));
        // Registration takes pointers, so the decoders are static and stay alive after this
        // function returns.
        for (PN::FileFormat* f : std::initializer_list<PN::FileFormat*>{&mp3, &mp4, &text, &wav, &flac})
            PN::RegisterFileFormat(f);
    }

    // The message of the error ReadSoundFile raises.
    static std::string Failure(const std::string& path)
    {
        // Values set beforehand reveal a failed read that has already written to the caller's
        // record.
        PN::ImportedFormat format(24, 3);
        try {
            PN::ReadSoundFile(path, format);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(format.bitDepth, 24) << "the record is untouched";
            EXPECT_EQ(format.codec, 3);
            return e.what();
        }
        // Returned when nothing was thrown; it matches no expected message, so an unexpected
        // success fails the test.
        return "no error";
    }

    PNTest::ScratchFolder folder_;
};

TEST_F(ReadSoundFile, SaysWhyAFileCannotBeRead)
{
    PN::SampleTest::WriteFileBytes(folder_.File("notes.txt"), "words", 5);
    // The extension is that of a sound file, so the refusal must come from what the path is.
    // Reading a folder gives error 21, EISDIR on Linux and macOS, which is reported by its number.
    mkdir(folder_.File("folder.wav").c_str(), 0700);
    struct Case {
        std::string path;
        const char* message;
        PN::LogLevel level;
        const char* logged;
    } cases[] = {
        {folder_.File("missing.wav"), "could not read file: File does not exist.", PN::LogLevel::Error,
         "File is not readable: File does not exist."},
        {folder_.File("no/such/folder/x.wav"), "could not read file: File does not exist.", PN::LogLevel::Error,
         "File is not readable: File does not exist."},
        {folder_.File("notes.txt"),
         "could not read file: its format is unknown: it begins as no sound file that Peltrane reads. Readers "
         "tried: Texts: not a sound.",
         PN::LogLevel::Info, "File exists and is readable."},
        {folder_.File("folder.wav"), "could not read file: Other error: 21", PN::LogLevel::Error,
         "File is not readable: Other error: 21"},
    };
    for (const Case& c : cases) {
        // One capture per case, so that a line logged for an earlier path cannot satisfy a later
        // one.
        PNTest::LogCapture log;
        EXPECT_EQ(Failure(c.path), c.message) << c.path;
        EXPECT_TRUE(log.Has(c.level, c.logged)) << c.path;
    }
}

// A RIFF WAVE header that announces `riffSize`, with a fmt chunk whose id is
// `fmtId`, padded with zeros to `length` bytes.
std::string WaveHead(uint32_t riffSize, const std::string& fmtId, size_t length)
{
    // The size goes in with its lowest byte first, as RIFF wants it: 1000 is 0x3E8 and becomes E8
    // 03 00 00.
    std::string head = "RIFF";
    for (int shift = 0; shift < 32; shift += 8)
        head.push_back(char(riffSize >> shift & 0xFF));
    // The explicit length 12 keeps the zero bytes, at the first of which a plain C string would
    // end.
    head += "WAVE" + fmtId + std::string("\x10\0\0\0\x01\0\x02\0\x44\xAC\0\0", 12);
    // The text so far is 28 bytes, so a larger length pads it and a smaller one would cut it.
    head.resize(length, '\0');
    return head;
}

TEST(ReadSoundFileReason, NamesWhatIsWrongAndTheReadersTried)
{
    PNTest::ScratchFolder folder;
    // A RIFF size leaves out the first 8 bytes. In cut.wav 1000 + 8 = 1008 bytes are announced and
    // 30 are there, so it is truncated. In bent.wav 92 + 8 = 100 is exactly its length, which
    // leaves the chunk id "fmX " as the thing to blame.
    struct Case {
        const char* name;
        std::string bytes;
        // These are joined with semicolons, and a line break inside one becomes a space so that
        // the reason stays on one line. With an empty list the sentence about readers is left out.
        std::vector<std::string> refusals;
        const char* reason;
    } const cases[] = {
        {"empty.wav", "", {}, "the file is empty."},
        {"cut.wav", WaveHead(1000, "fmt ", 30), {"SndFile: no data chunk"},
         "it is truncated: its WAV header announces 1008 bytes, the file holds 30. Readers tried: SndFile: no data "
         "chunk."},
        {"tiny.flac", "fLaC" + std::string(10, '\0'), {},
         "it is truncated: 14 bytes are too few for a FLAC header."},
        {"bent.wav", WaveHead(92, "fmX ", 100), {"SndFile: no data chunk", "FFMpeg: invalid data\nsecond line"},
         "its WAV header is damaged. Readers tried: SndFile: no data chunk; FFMpeg: invalid data second line."},
        {"noise.wav", std::string("\x13\x37\0\x42\x99\x10\x20\x30\x40\x50\x60\x70\x80", 13), {},
         "its format is unknown: it begins as no sound file that Peltrane reads."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        PNTest::WriteFile(path, c.bytes);
        EXPECT_EQ(PN::DescribeUnreadableFile(path, c.refusals), c.reason);
    }
}

TEST(ContentExtension, TheFirstBytesNameTheKind)
{
    PNTest::ScratchFolder folder;
    const std::string frame = std::string("\xFF\xFB\x90\x64", 4); // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
    // The last byte of the tag header, 0x14, gives the 20 bytes that follow it, so the sound
    // begins at byte 30. Detection has to skip that far before it looks for a frame or for "fLaC".
    const std::string id3 = std::string("ID3\x03\0\0\0\0\0\x14", 10) + std::string(20, '\0');
    struct Case {
        // No extension here agrees with the kind expected, which proves that the answer comes from
        // the bytes alone.
        const char* name;
        std::string bytes;
        // A frame header counts when the next one stands where the first frame ends, 4 + 413 = 417
        // bytes on, as in o.wav. It also counts when the file ends before that point, as in f.m4a
        // with its 44 bytes. In p.mp3 other data stands there, so the kind stays empty.
        const char* kind;
    } const cases[] = {
        {"a.mp3", WaveHead(36, "fmt ", 44), "wav"},
        {"b.wav", std::string("FORM\0\0\0\x2E", 8) + "AIFFCOMM" + std::string(40, '\0'), "aiff"},
        {"c.wav", "fLaC" + std::string(40, '\0'), "flac"},
        {"d.flac", "OggS" + std::string(24, '\0') + "\x01vorbis" + std::string(30, '\0'), "ogg"},
        {"e.ogg", "OggS" + std::string(24, '\0') + "OpusHead" + std::string(30, '\0'), "opus"},
        {"f.m4a", frame + std::string(40, '\0'), "mp3"},
        {"g.m4a", id3 + std::string(3, '\0') + frame + std::string(40, '\0'), "mp3"},
        {"h.mp3", id3 + "fLaC" + std::string(40, '\0'), "flac"},
        {"i.mp3", std::string("\0\0\0\x20", 4) + "ftypM4A " + std::string(40, '\0'), "m4a"},
        {"j.wav", "wvpk" + std::string(40, '\0'), "wv"},
        {"k.wav", "caff" + std::string(40, '\0'), "caf"},
        {"l.mp3", std::string(64, '\xFF'), ""},
        {"m.wav", "just some words, not a sound", ""},
        // A frame of 417 bytes, then the next one; a lone header in other data is no MPEG audio.
        {"o.wav", frame + std::string(413, '\0') + frame + std::string(5000, 'x'), "mp3"},
        {"p.mp3", frame + std::string(5000, 'x'), ""},
        {"q.aac", id3 + std::string(500, 'x') + frame + std::string(5000, 'x'), ""},
        // ADTS AAC: the layer is 0, which MPEG audio never has.
        {"n.mp3", std::string("\xFF\xF1\x50\x80", 4) + std::string(40, '\0'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        PNTest::WriteFile(path, c.bytes);
        EXPECT_EQ(PN::ContentExtension(path), c.kind);
    }
    // A file that cannot be opened yields the same empty answer as unknown content, not an
    // exception.
    EXPECT_EQ(PN::ContentExtension(folder / "missing.wav"), "");
}

// A file whose name lies goes first to the decoder of what it holds, which
// reads its tags; its extension's decoder would take its sound only.
TEST_F(ReadSoundFile, AFileIsReadAsWhatItHolds)
{
    // Codecs 8, 7 and 1 stand for the FLAC, WAV and MP4 fakes. When the content is not recognised,
    // as in unknown.wav, the extension decides. For wave.txt the text decoder throws first, and
    // the WAV decoder then takes the file. The title is empty wherever the WAV fake was used,
    // since it gives no tags.
    struct Case {
        const char* name;
        std::string bytes;
        int codec;
        const char* title;
    } const cases[] = {
        {"lie.wav", "fLaC" + std::string(60, '\0'), 8, "from the decoder"},
        {"true.wav", WaveHead(56, "fmt ", 64), 7, ""},
        {"unknown.wav", std::string(64, 'x'), 7, ""},
        // The MP3 decoder would take an MP4 file too, and decode nonsense.
        {"lie.mp3", std::string("\0\0\0\x20", 4) + "ftypM4A " + std::string(40, '\0'), 1, "from the decoder"},
        // An extension of no kind: its own decoder first, then the content's.
        {"wave.txt", WaveHead(56, "fmt ", 64), 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.File(c.name);
        PN::SampleTest::WriteFileBytes(path, c.bytes.data(), c.bytes.size());
        PN::ImportedFormat format;
        ASSERT_TRUE(PN::ReadSoundFile(path, format));
        EXPECT_EQ(format.codec, c.codec);
        EXPECT_EQ(format.metadata.Title(), c.title);
    }
}

TEST_F(ReadSoundFile, APermissionProblemIsNamed)
{
    const std::string path = folder_.File("private.mp3");
    PN::SampleTest::WriteFileBytes(path, "x", 1);
    // Mode 0 shuts out even the owner, though not the super-user, hence the change of user below.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // The child may run as another user, who must be able to pass through the folder for the
    // refusal to come from the file itself.
    chmod(folder_.Path().c_str(), 0755);
    // Text still in the buffers would be copied into the child and could be printed twice.
    fflush(nullptr);
    // Giving up the super-user's rights cannot be undone, so it happens in a child and the other
    // tests keep theirs. The group is changed first, because after setuid the right to change it
    // is gone.
    const pid_t child = fork();
    if (child == 0) {
        // The super-user reads anything: become nobody to be refused.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        std::string reason;
        // The child must not return into the test runner, so _exit ends it at once. Status 0 means
        // refused for exactly this reason, 1 any other outcome, and 3 that the user could not be
        // changed.
        _exit(!PN::DiagnoseOpenFailure(path, reason) && reason == "Permission denied." ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ReadSoundFile, MetadataComesFromTheContainer)
{
    // An AIFF file named .mp3: the AIFF reader applies, not the ID3 one.
    const std::string aiff = folder_.File("really-aiff.mp3");
    // A real AIFF file is needed because the tags are read from the file itself, not by a fake.
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "8000", "-t", "aiff", aiff, "synth", "0.01", "sine", "440"}), "");
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::ReadSoundFile(aiff, format);
    ASSERT_TRUE(data);
    // The type of the implementation behind the metadata shows which tag reader was applied.
    EXPECT_NE(dynamic_cast<const PN::MetaDataImplAIFF*>(&format.metadata.Impl()), nullptr);
    // The decoder's title is gone: the container's tags replace it even when they hold no title.
    EXPECT_EQ(format.metadata.Title(), "");
    // The file was made at 8000 Hz, but rate and codec are those reported by the MP3 fake. None of
    // the fakes takes "aiff", so the extension's decoder supplied the sound.
    EXPECT_EQ(format.frameRate, 44100);
    EXPECT_EQ(format.codec, 15);

    // An MP3 file without an ID3 tag keeps what its decoder read.
    const std::string plain = folder_.File("plain.mp3");
    PN::SampleTest::WriteFileBytes(plain, std::string(64, '\xFF').data(), 64);
    // A fresh record keeps the AIFF metadata of the first read from passing for a result of the
    // second.
    format = PN::ImportedFormat();
    PN::SampleTime frames = 0;
    PN::SoundSourcePtr source = PN::ReadSoundFileAsSource(plain, format, frames);
    ASSERT_TRUE(source);
    EXPECT_EQ(frames, 500);
    EXPECT_EQ(format.frameRate, 44100);
    EXPECT_EQ(format.metadata.Title(), "from the decoder");
}

TEST_F(ReadSoundFile, MP4ChaptersComeFirstAmongTheDecodersMarkers)
{
    const std::string path = folder_.File("book.m4a");
    // Four dots name no kind, so the extension sends the file to the MP4 fake.
    PN::SampleTest::WriteFileBytes(path, "....", 4);
    PN::ImportedFormat format;
    PN::ReadSoundFile(path, format);
    EXPECT_EQ(format.metadata.Markers().Size(), 2) << "without a reader the decoder's markers stay";

    double askedRate = 0;
    // The reader holds references to locals of this test, so it must not stay installed after the
    // test ends.
    PN::SetMP4MetaDataReader([&](const std::string&, double rate) {
        askedRate = rate;
        PN::MetaData read;
        read.SetTitle("Book");
        read.SetMarkers(PN::Markers({PN::Marker(1000, "Chapter 1"), PN::Marker(2000, "Chapter 2")}, false));
        return read;
    });
    format = PN::ImportedFormat();
    PN::ReadSoundFile(path, format);
    PN::SetMP4MetaDataReader({});
    // The reader is asked with the rate the decoder found, which it needs to turn chapter times
    // into frame positions.
    EXPECT_EQ(askedRate, 44100);
    EXPECT_EQ(format.metadata.Title(), "Book");
    std::vector<std::string> names;
    for (const PN::Marker& m : format.metadata.Markers().List())
        names.push_back(std::to_string(m.Position()) + ":" + m.Name());
    // Both lists are merged by position. At 1000, where each has a marker, the chapter comes
    // before the decoder's own.
    EXPECT_EQ(names, (std::vector<std::string>{"1000:Chapter 1", "1000:Decoded", "2000:Chapter 2", "3000:Late"}));
}

} // namespace
