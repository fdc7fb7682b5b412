// The frame cache on a movie whose colour changes every second: pictures
// reach the callback on the (stand-in) main thread, and the decode thread
// seeks only when the requested time leaves what it can decode on to. On an
// MP4 with reordered frames, each time (the last frames, past the end, back
// from the end, moved while decoding) gets the very frame ffmpeg decodes for
// it.

#include "FileFormats/Video/VideoFrameCache.h"
#include "FileFormats/Video/support/Movies.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <wx/image.h>

namespace {

using namespace PNTest;
using PN::VideoFrameCachingThread;

class VideoFrameCache : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new ScratchFolder;
        std::vector<std::string> arguments = ColourPerSecond(6);
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"});
        ASSERT_TRUE(MakeMovie(Path(), arguments));
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string Path() { return *folder_ / "colours.mkv"; }

    std::unique_ptr<VideoFrameCachingThread> MakeCache()
    {
        return std::make_unique<VideoFrameCachingThread>(OpenMovie(Path()), 600, 600, [this](const wxImage& image) {
            pictures_.push_back(image);
        });
    }
    // Runs posted calls until `count` pictures have arrived.
    bool WaitForPictures(size_t count)
    {
        return loop_->RunUntil([&] { return pictures_.size() >= count; });
    }
    // Lets posted calls run for a while (for things that must not happen).
    void Linger()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        loop_->RunUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }

    static ScratchFolder* folder_;
    TestMainLoopScope loop_;
    std::vector<wxImage> pictures_;
};

ScratchFolder* VideoFrameCache::folder_ = nullptr;

// The colour of second s: bit 0 red, bit 1 green, bit 2 blue.
void ExpectColourOfSecond(const wxImage& image, int second)
{
    const int x = image.GetWidth() / 2, y = image.GetHeight() / 2;
    const int expected[3] = {second & 1 ? 255 : 0, second & 2 ? 255 : 0, second & 4 ? 255 : 0};
    const int got[3] = {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], expected[c], 40) << "channel " << c << " of second " << second;
}

TEST_F(VideoFrameCache, ATimeGetsThePictureOfItsSecondInTheBox)
{
    auto cache = MakeCache();
    cache->SetTime(2.5);
    ASSERT_TRUE(WaitForPictures(1));
    EXPECT_EQ(pictures_[0].GetWidth(), 600);
    EXPECT_EQ(pictures_[0].GetHeight(), 450);
    ExpectColourOfSecond(pictures_[0], 2);
    EXPECT_EQ(cache->DisplayWidth(), 320);
    EXPECT_EQ(cache->DisplayHeight(), 240);
    EXPECT_EQ(cache->Rotation(), 0.0);
}

TEST_F(VideoFrameCache, TheSameTimeOrOneInsideTheShownPictureDeliversOnce)
{
    auto cache = MakeCache();
    cache->SetTime(1.5);
    ASSERT_TRUE(WaitForPictures(1));
    cache->SetTime(1.5);
    cache->SetTime(1.51); // the same 40 ms frame
    Linger();
    EXPECT_EQ(pictures_.size(), 1u);
    cache->SetTime(3.5);
    ASSERT_TRUE(WaitForPictures(2));
    ExpectColourOfSecond(pictures_[1], 3);
}

TEST_F(VideoFrameCache, ATimeBeforeTheCacheSeeksAndEmptiesIt)
{
    auto cache = MakeCache();
    cache->SetTime(4.5);
    ASSERT_TRUE(WaitForPictures(1));
    ASSERT_TRUE(loop_->RunUntil([&] { return cache->CachedPts().back() > 5500; }));
    const int seeks = cache->DecodeSeeks();
    cache->SetTime(0.5);
    ASSERT_TRUE(WaitForPictures(2));
    ExpectColourOfSecond(pictures_[1], 0);
    EXPECT_EQ(cache->DecodeSeeks(), seeks + 1);
    for (int64_t pts : cache->CachedPts())
        EXPECT_LT(pts, 3000) << "a frame from before the seek stayed";
}

TEST_F(VideoFrameCache, HalfASecondPastTheCacheDecodesOnAndThreeSecondsSeek)
{
    auto cache = MakeCache();
    cache->SetTime(0.5);
    ASSERT_TRUE(WaitForPictures(1));
    ASSERT_TRUE(loop_->RunUntil([&] { return cache->CachedPts().back() > 1500; }));
    const int seeks = cache->DecodeSeeks();
    const int64_t last = cache->CachedPts().back();
    const double halfASecondOn = (last + 500) / 1000.0;
    cache->SetTime(halfASecondOn);
    ASSERT_TRUE(WaitForPictures(2));
    EXPECT_EQ(cache->DecodeSeeks(), seeks) << "half a second on";
    cache->SetTime(halfASecondOn + 3.0);
    ASSERT_TRUE(WaitForPictures(3));
    EXPECT_EQ(cache->DecodeSeeks(), seeks + 1) << "three seconds on";
}

TEST_F(VideoFrameCache, TheEndOfTheMovieIsLoggedOnceWhileTheTimeStaysThere)
{
    LogCapture log;
    auto cache = MakeCache();
    cache->SetTime(6.5);
    ASSERT_TRUE(loop_->RunUntil([&] { return log.Has(PN::LogLevel::Error, "Failed fetching video frame"); }));
    Linger();
    int failures = 0;
    for (const auto& [level, line] : log.Lines())
        failures += line.find("Failed fetching video frame") != std::string::npos;
    EXPECT_EQ(failures, 1);
    // A time inside the movie again still gets its picture.
    cache->SetTime(5.5);
    ASSERT_TRUE(WaitForPictures(1));
    ExpectColourOfSecond(pictures_.back(), 5);
}

TEST_F(VideoFrameCache, FramesWithoutTimeStampsAreNotScaled)
{
    // Raw H.264 carries no time stamps at all.
    const std::string raw = *folder_ / "raw.h264";
    std::vector<std::string> arguments = TestPicture(2);
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(MakeMovie(raw, arguments));
    VideoFrameCachingThread cache(OpenMovie(raw), 600, 600, [this](const wxImage& image) { pictures_.push_back(image); });
    cache.SetTime(0.0);
    ASSERT_TRUE(loop_->RunUntil([&] { return !cache.CachedPts().empty(); }));
    Linger();
    EXPECT_TRUE(pictures_.empty());
    EXPECT_FALSE(cache.DeliverFrame());
}

TEST_F(VideoFrameCache, AnEmptyBoxWaitsForItsSizeInsteadOfFailing)
{
    // A window asks for its size before it is laid out: nothing to draw into yet.
    LogCapture log;
    auto cache = MakeCache();
    cache->SetImageSize(0, 0);
    cache->SetTime(1.5);
    ASSERT_TRUE(loop_->RunUntil([&] { return !cache->CachedPts().empty(); }));
    Linger();
    EXPECT_TRUE(pictures_.empty());
    EXPECT_FALSE(log.Has(PN::LogLevel::Error, "ScaleThread failed"));
    cache->SetImageSize(200, 200);
    ASSERT_TRUE(WaitForPictures(1));
    EXPECT_EQ(pictures_[0].GetWidth(), 200);
    ExpectColourOfSecond(pictures_[0], 1);
}

TEST_F(VideoFrameCache, ACacheDestroyedWithPostsPendingCallsNothing)
{
    auto cache = MakeCache();
    cache->SetTime(0.5);
    ASSERT_TRUE(loop_->WaitForPass(std::chrono::seconds(30)));
    cache.reset();
    loop_->Settle();
    EXPECT_TRUE(pictures_.empty());
}

// A four-second MP4 of numbered test pictures with B-frames: each key frame
// (every second) is decoded before the two pictures shown ahead of it, so a
// seek by decode time to those pictures lands on the key frame after them.
class VideoFrameCacheTimes : public ::testing::Test {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kFrames = 100;

    static void SetUpTestSuite()
    {
        folder_ = new ScratchFolder;
        std::vector<std::string> arguments = TestPicture(4, 25, "320x240");
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p"});
        ASSERT_TRUE(MakeMovie(Path(), arguments));
        const std::string frames = *folder_ / "frames.rgb";
        const ToolResult decoded = RunTool({"ffmpeg", "-v", "error", "-y", "-i", Path(), "-f", "rawvideo", "-pix_fmt",
                                            "rgb24", frames});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.out;
        frames_ = new std::string(ReadFile(frames));
        ASSERT_EQ(frames_->size(), size_t(kWidth * kHeight * 3 * kFrames));
    }
    static void TearDownTestSuite()
    {
        delete frames_;
        frames_ = nullptr;
        delete folder_;
        folder_ = nullptr;
    }
    static std::string Path() { return *folder_ / "numbered.mp4"; }

    // The number of ffmpeg's frame the picture is closest to, and how close
    // (mean difference per colour value).
    static std::pair<int, double> ClosestFrame(const wxImage& picture)
    {
        std::pair<int, double> best{-1, 1e9};
        if (picture.GetWidth() != kWidth || picture.GetHeight() != kHeight)
            return best;
        const unsigned char* ours = picture.GetData();
        const size_t size = size_t(kWidth * kHeight * 3);
        for (int n = 0; n < kFrames; ++n) {
            const unsigned char* theirs = reinterpret_cast<const unsigned char*>(frames_->data()) + size * size_t(n);
            long sum = 0;
            for (size_t i = 0; i < size; ++i)
                sum += std::abs(int(ours[i]) - int(theirs[i]));
            const double mean = double(sum) / double(size);
            if (mean < best.second)
                best = {n, mean};
        }
        return best;
    }

    static ScratchFolder* folder_;
    static std::string* frames_;
    TestMainLoopScope loop_;
};

ScratchFolder* VideoFrameCacheTimes::folder_ = nullptr;
std::string* VideoFrameCacheTimes::frames_ = nullptr;

TEST_F(VideoFrameCacheTimes, EveryTimeGetsItsFrameAtTheEndAfterItAndBackFromIt)
{
    struct Case {
        const char* name;
        // Times asked for, in order; `settle` waits for each one's picture
        // before the next, otherwise they come while the thread decodes.
        std::vector<double> times;
        bool settle;
        // ffmpeg's number of the frame the last time shows.
        int frame;
        // Only a time past the end may log that there is no frame there.
        bool pastTheEnd;
    };
    const Case cases[] = {
        {"just before a key frame", {0.95}, true, 23, false},
        {"just before a later key frame", {2.93}, true, 73, false},
        {"the last frame", {3.99}, true, 99, false},
        {"through the last second", {3.1, 3.5, 3.7, 3.97}, true, 99, false},
        {"back into the last second", {3.97, 3.3}, true, 82, false},
        {"back from the end", {3.97, 1.5}, true, 37, false},
        {"back from the end to just before a key frame", {3.97, 2.95}, true, 73, false},
        {"past the last frame shows the last", {4.5}, true, 99, true},
        {"back from past the end", {4.5, 3.5}, true, 87, true},
        {"back from past the end, further", {4.5, 0.5}, true, 12, true},
        {"moved while decoding", {0.5, 3.5, 1.97}, false, 49, false},
        {"to the end while decoding", {0.2, 3.98}, false, 99, false},
        {"from the end while decoding", {3.98, 2.1, 0.97}, false, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::vector<wxImage> pictures;
        VideoFrameCachingThread cache(OpenMovie(Path()), kWidth, kHeight,
                                      [&](const wxImage& image) { pictures.push_back(image); });
        bool shown = true;
        for (size_t i = 0; shown && i < c.times.size(); ++i) {
            cache.SetTime(c.times[i]);
            if (c.settle || i + 1 == c.times.size())
                shown = loop_->RunUntil([&] { return cache.DeliverFrame(); });
            EXPECT_TRUE(shown) << "no picture at " << c.times[i];
        }
        if (!shown || pictures.empty())
            continue;
        const auto [frame, difference] = ClosestFrame(pictures.back());
        EXPECT_EQ(frame, c.frame) << "mean difference " << difference;
        EXPECT_LT(difference, 6.0);
        if (!c.pastTheEnd)
            EXPECT_FALSE(log.Has(PN::LogLevel::Error, "Failed fetching video frame"));
        EXPECT_FALSE(log.Has(PN::LogLevel::Error, "ScaleThread failed"));
    }
}

} // namespace
