#include "MetaData/MetaDataImplAIFF.h"
#include "SoundFile/MP4MetaDataHooks.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/support/FakeFileFormats.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Support/LogCapture.h"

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
        static FakeFormat text("Texts", "txt", [](const std::string&) -> std::unique_ptr<PN::FileDecoder> {
            throw std::runtime_error("not a sound");
        });
        for (PN::FileFormat* f : std::initializer_list<PN::FileFormat*>{&mp3, &mp4, &text})
            PN::RegisterFileFormat(f);
    }

    // The message of the error ReadSoundFile raises.
    static std::string Failure(const std::string& path)
    {
        PN::ImportedFormat format(24, 3);
        try {
            PN::ReadSoundFile(path, format);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(format.bitDepth, 24) << "the record is untouched";
            EXPECT_EQ(format.codec, 3);
            return e.what();
        }
        return "no error";
    }

    PNTest::ScratchFolder folder_;
};

TEST_F(ReadSoundFile, SaysWhyAFileCannotBeRead)
{
    PN::SampleTest::WriteFileBytes(folder_.File("notes.txt"), "words", 5);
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
        {folder_.File("notes.txt"), "could not read file", PN::LogLevel::Info, "File exists and is readable."},
        {folder_.File("folder.wav"), "could not read file: Other error: 21", PN::LogLevel::Error,
         "File is not readable: Other error: 21"},
    };
    for (const Case& c : cases) {
        PNTest::LogCapture log;
        EXPECT_EQ(Failure(c.path), c.message) << c.path;
        EXPECT_TRUE(log.Has(c.level, c.logged)) << c.path;
    }
}

TEST_F(ReadSoundFile, APermissionProblemIsNamed)
{
    const std::string path = folder_.File("private.mp3");
    PN::SampleTest::WriteFileBytes(path, "x", 1);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    chmod(folder_.Path().c_str(), 0755);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The super-user reads anything: become nobody to be refused.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        std::string reason;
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
    ASSERT_EQ(PNTest::RunTool({"sox", "-n", "-r", "8000", "-t", "aiff", aiff, "synth", "0.01", "sine", "440"}).exitCode,
              0);
    PN::ImportedFormat format;
    PN::SoundDataPtr data = PN::ReadSoundFile(aiff, format);
    ASSERT_TRUE(data);
    EXPECT_NE(dynamic_cast<const PN::MetaDataImplAIFF*>(&format.metadata.Impl()), nullptr);
    EXPECT_EQ(format.metadata.Title(), "");
    EXPECT_EQ(format.frameRate, 44100);
    EXPECT_EQ(format.codec, 15);

    // An MP3 file without an ID3 tag keeps what its decoder read.
    const std::string plain = folder_.File("plain.mp3");
    PN::SampleTest::WriteFileBytes(plain, std::string(64, '\xFF').data(), 64);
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
    PN::SampleTest::WriteFileBytes(path, "....", 4);
    PN::ImportedFormat format;
    PN::ReadSoundFile(path, format);
    EXPECT_EQ(format.metadata.Markers().Size(), 2) << "without a reader the decoder's markers stay";

    double askedRate = 0;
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
    EXPECT_EQ(askedRate, 44100);
    EXPECT_EQ(format.metadata.Title(), "Book");
    std::vector<std::string> names;
    for (const PN::Marker& m : format.metadata.Markers().List())
        names.push_back(std::to_string(m.Position()) + ":" + m.Name());
    EXPECT_EQ(names, (std::vector<std::string>{"1000:Chapter 1", "1000:Decoded", "2000:Chapter 2", "3000:Late"}));
}

} // namespace
