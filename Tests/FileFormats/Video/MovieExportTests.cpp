// The movie services' entry points: publishing an export into place and what
// a failure or cancel leaves, codec probing, movie facts and previews.

#include "FileFormats/Video/MovieExport.h"
#include "FileFormats/Video/support/ExportOracles.h"
#include "FileFormats/Video/support/Movies.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>

namespace {

using namespace PNTest;
using FileType = PN::FormatSettings::FileType;

// Lists a folder's entries in sorted order, as readdir promises none. Names beginning with a dot
// are skipped, which also drops "." and "..". A folder that can't be opened gives an empty list.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

PN::FormatSettings MKV()
{
    PN::FormatSettings settings;
    settings.fileType = FileType::mkv;
    return settings;
}

// Runs an export onto a destination that already exists, and checks both the error text and what
// is left on disk afterwards. Failures arrive as exceptions, so an empty error string stands for
// success.
TEST(MovieExport, TheDestinationIsReplacedOnlyBySuccess)
{
    struct Case {
        const char* name;
        bool destinationIsFolder;
        bool cancel;
        const char* error; // in the message; "" for success
    } cases[] = {
        {"an existing file is replaced", false, false, ""},
        {"a folder in the way is refused and kept", true, false, "is a folder, not a regular file, so nothing was saved"},
        {"a cancel keeps the destination", false, true, "VideoExporter: interrupted"},
    };
    ScratchFolder sources;
    ASSERT_TRUE(MakeMovie(sources / "s.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v",
                                              "mjpeg"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the listing further down shows what this export
        // alone left behind.
        ScratchFolder folder;
        const std::string destination = folder / "o.mkv";
        if (c.destinationIsFolder) {
            ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
            // A file inside the folder shows later that the folder was kept with its contents, not
            // removed and made again.
            WriteFile(destination + "/kept", "old");
        } else {
            WriteFile(destination, "old");
        }
        PN::VideoExportProgress progress;
        // A progress callback that returns false asks the export to stop. In the other cases the
        // function stays empty.
        if (c.cancel)
            progress = [](double) { return false; };
        std::string error;
        try {
            PN::ExportVideo(OpenMovie(sources / "s.mkv"), destination, SineSound(0.5), false, MKV(), {}, progress, {},
                            nullptr, {});
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (*c.error) {
            // The expected text is a fragment of the message, so it is searched for and not
            // compared whole.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        // The same listing is right for success, refusal and cancel: o.mkv alone, whether it is a
        // file or the folder that stood in the way.
        EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"o.mkv"}) << "a temporary file was left";
        if (c.destinationIsFolder) {
            EXPECT_EQ(ReadFile(destination + "/kept"), "old");
        } else if (*c.error) {
            // The three old bytes must still be there after a cancel, so the export can't have
            // written straight over the destination.
            EXPECT_EQ(ReadFile(destination), "old");
        } else {
            // The old content was plain text, so finding a video stream proves that the new movie
            // took its place.
            EXPECT_EQ(CountStreams(destination, "video"), 1);
        }
    }
}

// Separates three results: a movie with video, a readable file without video, and a file that is
// no movie. The last two both return false with empty names, and the log tells them apart.
TEST(MovieExport, ProbingNamesTheVideoCodec)
{
    ScratchFolder folder;
    ASSERT_TRUE(MakeMovie(folder / "m.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:duration=1", "-c:v", "libx264"}));
    ASSERT_TRUE(MakeMovie(folder / "a.wav", {"-f", "lavfi", "-i", "sine=duration=0.5"}));
    WriteFile(folder / "t.txt", "not a movie at all\n");
    struct Case {
        const char* file;
        bool found;
        const char* name;
        const char* longName;
        // Sound without a picture is an ordinary answer and logs no error, while a file that can't
        // be read as a movie does.
        bool logged;
    } cases[] = {
        {"m.mp4", true, "h264", "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10", false},
        {"a.wav", false, "", "", false},
        {"t.txt", false, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Made anew for each file, so the message logged for one can't be counted for another.
        LogCapture log;
        std::string name, longName;
        EXPECT_EQ(PN::ProbeVideoCodec(OpenMovie(folder / c.file), name, longName), c.found);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(longName, c.longName);
        EXPECT_EQ(log.Has(PN::LogLevel::Error, "Couldn't find video codec: "), c.logged);
    }
    std::string name, longName;
    // A handle that holds no file must give false, not an exception.
    EXPECT_FALSE(PN::ProbeVideoCodec(PN::FDHandle(), name, longName));
}

TEST(MovieExport, MovieInfoIsFFprobes)
{
    ScratchFolder folder;
    ASSERT_TRUE(MakeMovie(folder / "m.webm", {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=15:duration=2", "-c:v",
                                              "libvpx-vp9"}));
    int width = 0, height = 0;
    double duration = 0, rate = 0;
    PN::FormatSettings::VideoCodec codec{};
    PN::GetMovieInfo(folder / "m.webm", width, height, duration, rate, codec);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 64);
    // The tolerance is less than one frame, which lasts 1/15 = 0.067 s, so a duration that is a
    // whole frame out would fail.
    EXPECT_NEAR(duration, 2.0, 0.05);
    EXPECT_DOUBLE_EQ(rate, 15.0);
    EXPECT_EQ(codec, PN::FormatSettings::VideoCodec::vp9);
}

// Builds one preview straight into a file and one with a write callback, then checks codec, size
// and frame count with ffprobe.
TEST(MovieExport, PreviewsAreSmallSilentAndUpright)
{
    ScratchFolder folder;
    ASSERT_TRUE(MakeMovie(folder / "s.mp4", {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=10:duration=1",
                                             "-c:v", "libx264", "-preset", "ultrafast"}));
    struct Case {
        const char* destination;
        // The width asked for. The height follows the 1920x1080 source: 640 gives 640 * 1080 /
        // 1920 = 360. The odd 321 comes out as 320, and its height as 180.
        int width;
        bool streamed;
        const char* codec;
        int outWidth, outHeight;
    } cases[] = {
        {"p.webm", 640, false, "vp9", 640, 360},
        // Through a byte sink, MP4 is fragmented: nothing is written twice.
        {"p.mp4", 321, true, "h264", 320, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        // Highest position reported so far. The callback holds it by reference, so it is declared
        // outside the block that sets the callback and outlives the build.
        int64_t reported = 0;
        PN::VideoWriteFunction write;
        if (c.streamed)
            write = [&reported](int64_t position) {
                // A position lower than the one before would mean that the writer had gone back
                // over bytes already reported.
                EXPECT_GE(position, reported);
                reported = position;
            };
        PN::BuildPreview(folder / "s.mp4", folder / c.destination, 0, c.width, -1, {}, write);
        EXPECT_EQ(ProbeEntry(folder / c.destination, "v:0", "codec_name"), c.codec);
        EXPECT_EQ(ProbeEntry(folder / c.destination, "v:0", "width"), std::to_string(c.outWidth));
        EXPECT_EQ(ProbeEntry(folder / c.destination, "v:0", "height"), std::to_string(c.outHeight));
        EXPECT_EQ(CountStreams(folder / c.destination, "audio"), 0);
        // One second at 10 frames a second: the preview is smaller but keeps the source's frames.
        EXPECT_EQ(ProbeFrameTimes(folder / c.destination).size(), 10u);
        if (c.streamed) {
            // A moof box heads a fragment, so finding one shows that the MP4 is fragmented.
            EXPECT_TRUE(HasBox(folder / c.destination, "moof"));
            EXPECT_GT(reported, 0);
        }
    }
}

} // namespace
