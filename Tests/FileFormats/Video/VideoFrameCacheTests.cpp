// The frame cache on a movie whose colour changes every second: pictures
// reach the callback on the (stand-in) main thread, and the decode thread
// seeks only when the requested time leaves what it can decode on to.

#include "FileFormats/Video/VideoFrameCache.h"
#include "FileFormats/Video/support/Movies.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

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

} // namespace
