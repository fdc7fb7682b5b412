// Movies made by ffmpeg, read through the extractor: which stream opens, and
// frames by number and by time against ffmpeg's own decoding (framemd5).

#include "FileFormats/Video/StreamData.h"
#include "FileFormats/Video/VideoFrameExtractor.h"
#include "FileFormats/Video/support/Movies.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <stdexcept>

#include <wx/image.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using PN::AVFrameVal;
using PN::VideoFrameExtractor;
using namespace PNTest;

// Encodes short movies with ffmpeg and checks what the extractor returns for them, mostly by
// comparing frame hashes with those of ffmpeg's own decoding. The parameterized fixture builds one
// movie and its hash list per test, and the index into that list is the frame number the extractor
// is asked for. The standalone tests make their own movies for the limits: when a forward jump
// seeks, a number past the end, stream choice, scaling and rotation. Seek counts are compared as
// before and after values, since opening or the first request may already seek.
struct Movie {
    const char* name;
    const char* extension;
    // Appended after the test picture's input arguments, so ffmpeg reads these as options of the
    // output.
    std::vector<std::string> codec;
};

// The first three entries share one encoding and differ only in container, so a failure in just
// one of them points at the container. Key frames are at most 10 to 15 frames apart, which gives a
// movie of about 100 frames several places to seek to.
const Movie kMovies[] = {
    {"H.264 with B-frames in MP4", "mp4", {"-c:v", "libx264", "-bf", "3", "-g", "12", "-pix_fmt", "yuv420p"}},
    {"H.264 with B-frames in MKV", "mkv", {"-c:v", "libx264", "-bf", "3", "-g", "12", "-pix_fmt", "yuv420p"}},
    {"H.264 with B-frames in MPEG-TS", "ts", {"-c:v", "libx264", "-bf", "3", "-g", "12", "-pix_fmt", "yuv420p"}},
    {"HEVC in MKV", "mkv", {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=15:bframes=2", "-pix_fmt", "yuv420p"}},
    {"VP9 in WebM", "webm", {"-c:v", "libvpx-vp9", "-b:v", "300k", "-g", "15"}},
    {"MPEG-4 with B-frames in MP4", "mp4", {"-c:v", "mpeg4", "-bf", "2", "-g", "10"}},
};

class ExtractorByMovie : public ::testing::TestWithParam<Movie> {
protected:
    void SetUp() override
    {
        const Movie& movie = GetParam();
        path_ = folder_ / (std::string("m.") + movie.extension);
        std::vector<std::string> arguments = TestPicture(4);
        arguments.insert(arguments.end(), movie.codec.begin(), movie.codec.end());
        ASSERT_TRUE(MakeMovie(path_, arguments));
        hashes_ = FrameHashes(path_);
        // A fatal failure here makes GoogleTest skip the test body. The bodies rely on that: they
        // use size() - 1 as an upper bound, which would wrap for an empty list, and read hashes up
        // to number 39.
        ASSERT_GE(hashes_.size(), 90u);
    }

    // The encoders' own threads make a busy machine's movie differ from an
    // idle one's (x265 gave another bitstream for one encode in 25 with ten
    // at once), so a failure's movie is the evidence: it stays, named.
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, so a movie that couldn't be made or hashed
        // keeps its folder too. Keep() has to be called here, before the fixture and its folder_
        // are destroyed.
        if (HasFailure()) {
            folder_.Keep();
            std::cout << "Kept: " << path_ << std::endl;
        }
    }

    ScratchFolder folder_;
    std::string path_;
    std::vector<std::string> hashes_;
};

TEST_P(ExtractorByMovie, FramesByNumberAreFFmpegsFrames)
{
    // The same numbers are asked for without and then with a packet table, each round on a fresh
    // extractor so that nothing carries over.
    for (const bool indexed : {false, true}) {
        VideoFrameExtractor extractor(OpenMovie(path_));
        if (indexed) {
            extractor.ScanPackets();
            std::string problems;
            ASSERT_TRUE(extractor.StreamProblems(problems)) << problems;
            // Must match exactly: with one packet more or less, number n and hashes_[n] could mean
            // different pictures.
            ASSERT_EQ(extractor.FrameCount(), static_cast<int>(hashes_.size()));
        }
        // The fixed seed repeats the same picks on each run with a given standard library. They
        // jump both ways, so one extractor has to serve frames behind its position as well as
        // ahead.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pick(0, static_cast<int>(hashes_.size()) - 1);
        for (int i = 0; i < 12; ++i) {
            const int n = pick(random);
            AVFrameVal frame;
            ASSERT_TRUE(extractor.FrameAtIndex(n, frame)) << n;
            EXPECT_EQ(FrameHash(frame), hashes_[static_cast<size_t>(n)]) << "frame " << n << (indexed ? " with" : " without") << " a table";
        }
    }
}

TEST_P(ExtractorByMovie, FramesByTimeAreFFmpegsFrames)
{
    VideoFrameExtractor extractor(OpenMovie(path_));
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(hashes_.size()) - 1);
    for (int i = 0; i < 12; ++i) {
        const int n = pick(random);
        // The middle of frame n at 25 frames a second.
        const double seconds = (n + 0.5) / 25.0;
        // Half a frame of margin keeps rounded time stamps from tipping the request into a
        // neighbour: n = 10 asks for 0.42 s, inside the frame shown from 0.40 to 0.44 s.
        AVFrameVal frame;
        ASSERT_TRUE(extractor.FrameAtTime(seconds, frame)) << seconds;
        EXPECT_EQ(FrameHash(frame), hashes_[static_cast<size_t>(n)]) << "at " << seconds << " s";
        EXPECT_TRUE(extractor.HasTime(seconds));
    }
}

TEST_P(ExtractorByMovie, ConsecutiveNumbersDecodeOnWithoutSeeking)
{
    VideoFrameExtractor extractor(OpenMovie(path_));
    AVFrameVal frame;
    ASSERT_TRUE(extractor.FrameAtIndex(5, frame));
    // Read after the first request, because getting to frame 5 may itself seek.
    const int seeks = extractor.SeekCount();
    // These 34 frames span at least two key frames in each movie, so passing a key frame must not
    // cause a seek either.
    for (int n = 6; n < 40; ++n) {
        ASSERT_TRUE(extractor.FrameAtIndex(n, frame));
        EXPECT_EQ(FrameHash(frame), hashes_[static_cast<size_t>(n)]) << n;
    }
    EXPECT_EQ(extractor.SeekCount(), seeks);
}

INSTANTIATE_TEST_SUITE_P(Movies, ExtractorByMovie, ::testing::ValuesIn(kMovies),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the results must stay distinct: "HEVC in MKV" becomes
                             // "HEVC_in_MKV".
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(VideoFrameExtractor, ThirtyFramesAheadDecodeOnAndThirtyOneSeek)
{
    ScratchFolder folder;
    const std::string path = folder / "m.mkv";
    std::vector<std::string> arguments = TestPicture(8);
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-g", "250", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(MakeMovie(path, arguments));
    struct Case {
        int framesAhead;
        bool seeks;
    };
    // Starting from frame 0, 30 ahead asks for 30.5 / 25 = 1.22 s and 31 ahead for 1.26 s. Each
    // case needs its own extractor, as the distance counts from the last position.
    for (const Case c : {Case{30, false}, Case{31, true}}) {
        VideoFrameExtractor extractor(OpenMovie(path));
        AVFrameVal frame;
        ASSERT_TRUE(extractor.FrameAtTime(0.5 / 25, frame));
        const int seeks = extractor.SeekCount();
        ASSERT_TRUE(extractor.FrameAtTime((c.framesAhead + 0.5) / 25, frame));
        EXPECT_EQ(extractor.SeekCount() != seeks, c.seeks) << c.framesAhead << " frames ahead";
    }
}

TEST(VideoFrameExtractor, ANumberPastTheEndServesTheLastFrame)
{
    ScratchFolder folder;
    const std::string path = folder / "m.mp4";
    std::vector<std::string> arguments = TestPicture(2);
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(MakeMovie(path, arguments));
    const std::vector<std::string> hashes = FrameHashes(path);
    VideoFrameExtractor extractor(OpenMovie(path));
    extractor.ScanPackets();
    AVFrameVal frame;
    // Two seconds give about 50 frames, so this asks for a number near 70.
    ASSERT_TRUE(extractor.FrameAtIndex(static_cast<int>(hashes.size()) + 20, frame));
    EXPECT_EQ(FrameHash(frame), hashes.back());
}

TEST(VideoFrameExtractor, OpeningChoosesTheVideoStreamOrSaysWhy)
{
    ScratchFolder folder;
    const std::string video = folder / "video.mp4";
    std::vector<std::string> arguments = TestPicture(1);
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(MakeMovie(video, arguments));
    ASSERT_TRUE(MakeMovie(folder / "cover.png", {"-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1"}));
    ASSERT_TRUE(MakeMovie(folder / "cover first.mp4", {"-i", folder / "cover.png", "-i", video, "-map", "0", "-map",
                                                       "1", "-c", "copy", "-disposition:v:0", "attached_pic"}));
    // MP4 keeps cover art in its user data, and FFmpeg numbers streams as it meets them, so the
    // user data must precede the tracks for the cover to become stream 0.
    ASSERT_TRUE(MoveUserDataFirst(folder / "cover first.mp4"));
    ASSERT_TRUE(MakeMovie(folder / "audio only.m4a",
                          {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}));
    // An unknown four-character code: a video stream no decoder takes, before one that mpeg4 decodes.
    ASSERT_TRUE(MakeMovie(folder / "no decoder.avi", {"-i", video, "-i", video, "-map", "0:v", "-map", "1:v", "-c:v",
                                                      "mpeg4", "-tag:v:0", "ZZZZ", "-strict", "unofficial"}));
    struct Case {
        const char* file;
        const char* error; // null: opens, on stream 1
    };
    const Case cases[] = {
        {"cover first.mp4", nullptr},
        {"audio only.m4a", "VideoFrameExtractor: Couldn't find video stream."},
        {"no decoder.avi", "avcodec_find_decoder: Couldn't find decoder"},
    };
    for (const Case& c : cases) {
        try {
            VideoFrameExtractor extractor(OpenMovie(folder / c.file));
            EXPECT_EQ(c.error, nullptr) << c.file << " opened";
            EXPECT_EQ(extractor.Stream()->index, 1) << c.file;
            AVFrameVal frame;
            EXPECT_TRUE(extractor.NextFrame(frame)) << c.file;
            // The movie is 160 wide and the cover 64, so the width proves which one was decoded.
            EXPECT_EQ(frame->width, 160) << c.file;
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.error, nullptr) << c.file << ": " << e.what();
            // The whole message is compared, so rewording it in the extractor breaks this test.
            EXPECT_STREQ(e.what(), c.error) << c.file;
        }
    }
}

TEST(VideoFrameExtractor, ScaledPicturesKeepTheFramesProportions)
{
    ScratchFolder folder;
    const std::string path = folder / "m.mkv";
    std::vector<std::string> arguments = TestPicture(1, 25, "320x180");
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(MakeMovie(path, arguments));
    VideoFrameExtractor extractor(OpenMovie(path));
    AVFrameVal frame;
    ASSERT_TRUE(extractor.NextFrame(frame));
    struct Case {
        int boxWidth, boxHeight, width, height;
    };
    // The tighter side decides and fractions are dropped: 320x180 in 600x600 gives 600 * 180 / 320
    // = 337.5, so 337. The first box returns after two others to catch scaling state left over
    // from another size.
    for (const Case c : {Case{600, 600, 600, 337}, Case{160, 600, 160, 90}, Case{600, 90, 160, 90},
                         Case{600, 600, 600, 337}, Case{64, 36, 64, 36}}) {
        const wxImage image = extractor.ScaleFrame(frame, c.boxWidth, c.boxHeight);
        EXPECT_EQ(image.GetWidth(), c.width) << c.boxWidth << "x" << c.boxHeight;
        EXPECT_EQ(image.GetHeight(), c.height) << c.boxWidth << "x" << c.boxHeight;
    }
}

TEST(VideoFrameExtractor, RotationIsWhatFFprobeReports)
{
    ScratchFolder folder;
    const std::string plain = folder / "plain.mp4";
    std::vector<std::string> arguments = TestPicture(1);
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(MakeMovie(plain, arguments));
    struct Case {
        const char* rotate;
        int quarterTurns;
    };
    for (const Case c : {Case{"0", 0}, Case{"90", 1}, Case{"180", 2}, Case{"270", 3}}) {
        const std::string path = folder / (std::string("rotated ") + c.rotate + ".mp4");
        ASSERT_TRUE(MakeMovie(path, {"-i", plain, "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + c.rotate}));
        const ToolResult probe = RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream_side_data=rotation", "-of", "default=nw=1:nk=1", path});
        // ffprobe prints nothing for a stream without rotation data, and std::stod throws on an
        // empty string.
        const double probed = probe.out.empty() ? 0.0 : std::stod(probe.out);
        VideoFrameExtractor extractor(OpenMovie(path));
        EXPECT_DOUBLE_EQ(PN::DisplayRotationDegrees(extractor.Stream()), probed) << c.rotate;
        EXPECT_EQ(PN::DisplayRotationQuarterTurns(extractor.Stream()), c.quarterTurns) << c.rotate;
    }
}

} // namespace
