// Per-pixel (minimum, maximum) queries of overview trees.

#include "PreviewCache/CacheNode.h"
#include "PreviewCache/Preview.h"
#include "PreviewCache/support/TreeTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Pixel form of the pair for no data. With the minimum above the maximum it can't be confused with
// silence, which is (0, 0).
constexpr float kNoData[2] = {1.0f, -1.0f};
// Pixels past the last frame read as zero, the same as silence.
constexpr float kPastEnd[2] = {0.0f, 0.0f};

} // namespace

TEST(CacheNodeQuery, PixelsOnDataPastTheEndAndWithoutData)
{
    const std::vector<float> samples = Noise(1000, 1, 0.9f);
    CacheNodePtr tree = TreeFromSamples(samples);
    // In the third case the first two pixels cover frames -200 to -1 and have no data, pixels 2 to
    // 11 show the 1000 frames, and the remaining eight are past the end.
    struct Case {
        double x, start;
        int count;
        bool result;
        int firstData, endData; // pixels [firstData, endData) hold data
        int endNoData;          // pixels [0, firstData) and [endData, endNoData) hold (1, -1); the rest (0, 0)
    } cases[] = {
        {0.01, 0, 20, true, 0, 10, 10},     // 100 frames a pixel: five pairs each
        {0.05, 0, 60, true, 0, 50, 50},     // exactly 20 frames a pixel: one pair each
        {0.01, -200, 20, true, 2, 12, 12},  // left of frame 0 there is no data
        {0.01, 500, 20, true, 0, 5, 5},     // the end of data counts from `start`
        {0.01, 1000, 4, true, 0, 0, 0},     // wholly past the end
    };
    for (const Case& c : cases) {
        // The fill value 7 can't occur in a result, so a pixel that GetMinMax leaves unwritten
        // fails the comparison.
        std::vector<float> out(2 * static_cast<size_t>(c.count), 7.0f);
        ASSERT_EQ(tree->GetMinMax(out.data(), c.x, c.start, c.count), c.result) << "start " << c.start;
        // Rounded because scales such as 0.01 aren't exact in binary, and cutting the quotient
        // could lose a frame.
        const PN::SampleTime framesPerPixel = std::llround(1 / c.x);
        for (int p = 0; p < c.count; ++p) {
            const float* pixel = out.data() + 2 * p;
            if (p >= c.firstData && p < c.endData) {
                const PN::SampleTime from = static_cast<PN::SampleTime>(c.start) + p * framesPerPixel;
                auto [lo, hi] = PairOf(samples.data() + from, static_cast<size_t>(framesPerPixel));
                EXPECT_EQ(pixel[0], PreviewToFloat(lo)) << "start " << c.start << ", pixel " << p;
                EXPECT_EQ(pixel[1], PreviewToFloat(hi)) << "start " << c.start << ", pixel " << p;
            } else {
                const float* expected = p < c.endNoData ? kNoData : kPastEnd;
                EXPECT_EQ(pixel[0], expected[0]) << "start " << c.start << ", pixel " << p;
                EXPECT_EQ(pixel[1], expected[1]) << "start " << c.start << ", pixel " << p;
            }
        }
    }
}

TEST(CacheNodeQuery, FinerThanALeafPairIsRefused)
{
    CacheNodePtr tree = TreeFromSamples(Noise(1000, 2, 0.9f));
    std::vector<float> out(40);
    // A scale of 0.1 is 10 frames a pixel, half of what a leaf pair covers. The tree keeps nothing
    // finer, so it returns false.
    EXPECT_FALSE(tree->GetMinMax(out.data(), 0.1, 0, 20));
    // Nothing to draw needs no pairs.
    float untouched[2] = {5.0f, 5.0f};
    // A count of 0 succeeds and writes nothing, as the untouched buffer shows.
    EXPECT_TRUE(tree->GetMinMax(untouched, 0.01, 0, 0));
    EXPECT_EQ(untouched[0], 5.0f);
}

TEST(CacheNodeQuery, PixelAcrossTwoChildrenMergesBoth)
{
    std::vector<float> samples(20480, 0.0f);
    samples[10220] = -0.75f; // last pair of the first leaf
    samples[10250] = 0.5f;   // second pair of the second leaf
    CacheNodePtr tree = TreeFromSamples(samples);
    ASSERT_EQ(tree->ChildCount(), 2);
    // 40 frames a pixel are answered from the leaves.
    float pixel[2];
    // The pixel covers frames 10220 to 10259, half of them in each leaf. Its minimum can only come
    // from the first leaf and its maximum only from the second, so losing either side shows.
    ASSERT_TRUE(tree->GetMinMax(pixel, 0.025, 10220, 1));
    // The expected value goes through the stored form and back, because storing loses precision:
    // -0.75 * 32767 = -24575.25 is kept as -24575.
    EXPECT_EQ(pixel[0], PreviewToFloat(PreviewFromFloat(-0.75f)));
    EXPECT_EQ(pixel[1], PreviewToFloat(PreviewFromFloat(0.5f)));
}

TEST(CacheNodeQuery, SilenceAndEmptyPairs)
{
    std::vector<float> out(2 * 100);
    CacheNodePtr silence = CacheNode::CreateEmptyNode(50000);
    // At 500 frames a pixel the 100 pixels cover exactly the 50000 silent frames, so none of the
    // zeros comes from beyond the end.
    ASSERT_TRUE(silence->GetMinMax(out.data(), 0.002, 0, 100));
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    // With false as the last argument the pairs hold no data. The node still has 1000 frames, so
    // its ten pixels must read (1, -1) and not the zeros used past the end.
    CacheNodePtr empty(new CacheNode(PN::SampleTime(20), PN::SampleTime(1000), false));
    ASSERT_TRUE(empty->GetMinMax(out.data(), 0.01, 0, 10));
    for (int p = 0; p < 10; ++p) {
        EXPECT_EQ(out[2 * p], 1.0f);
        EXPECT_EQ(out[2 * p + 1], -1.0f);
    }
}

// At any zoom, a pixel holds at least the frames well inside it and at most
// the frames up to one pair of the answering level beyond each edge.
TEST(CacheNodeQuery, PixelsBracketTheirFramesAtAnyZoom)
{
    const std::vector<float> samples = Noise(48000 * 60, 5, 0.9f);
    CacheNodePtr tree = TreeFromSamples(samples);
    const PN::SampleTime n = static_cast<PN::SampleTime>(samples.size());
    // 20 and 80 match the pairs of a level exactly. The fractional zooms make pixel edges fall
    // between frames and drift against the pair grid.
    const double zooms[] = {703.125, 20, 21.5, 80, 5000, 64000.7, 2880000.0 / 7};
    std::mt19937 random(9);
    for (double framesPerPixel : zooms) {
        const int count = 300;
        // Starting up to three pixels before frame 0 brings in pixels that lie partly or wholly
        // left of the data.
        const double start = std::uniform_real_distribution<double>(-framesPerPixel * 3, n / 2.0)(random);
        std::vector<float> out(2 * count);
        ASSERT_TRUE(tree->GetMinMax(out.data(), 1 / framesPerPixel, start, count)) << framesPerPixel;
        // Finds the coarsest level whose pairs are no longer than a pixel. For 703.125 frames a
        // pixel, the factor goes 20, 80, 320 and stops, since 1280 would be too coarse.
        PN::SampleTime factor = 20;
        while (factor * 4 <= framesPerPixel)
            factor *= 4;
        for (int p = 0; p < count; ++p) {
            const double left = start + p * framesPerPixel, right = left + framesPerPixel;
            if (right <= 0 || left >= static_cast<double>(n))
                continue;
            // The inner range gives up one pair at both edges and the outer range adds one. At
            // 703.125 frames and factor 320 roughly 63 inner frames remain; at exactly 80 frames
            // none do, and only the outer bound is checked.
            const PN::SampleTime innerFrom = std::clamp<PN::SampleTime>(static_cast<PN::SampleTime>(std::ceil(left)) + factor, 0, n);
            const PN::SampleTime innerTo = std::clamp<PN::SampleTime>(static_cast<PN::SampleTime>(right) - factor, 0, n);
            const PN::SampleTime outerFrom = std::clamp<PN::SampleTime>(static_cast<PN::SampleTime>(left) - factor, 0, n);
            const PN::SampleTime outerTo = std::clamp<PN::SampleTime>(static_cast<PN::SampleTime>(std::ceil(right)) + factor, 0, n);
            auto [outerLo, outerHi] = PairOf(samples.data() + outerFrom, static_cast<size_t>(outerTo - outerFrom));
            // Frames outside the outer range must not affect the pixel, so its minimum can't be
            // lower, nor its maximum higher, than theirs.
            EXPECT_GE(out[2 * p], PreviewToFloat(outerLo)) << framesPerPixel << " pixel " << p;
            EXPECT_LE(out[2 * p + 1], PreviewToFloat(outerHi)) << framesPerPixel << " pixel " << p;
            if (innerTo > innerFrom) {
                auto [innerLo, innerHi] = PairOf(samples.data() + innerFrom, static_cast<size_t>(innerTo - innerFrom));
                // Here the direction is reversed: frames well inside have to be included, so the
                // pixel reaches at least as far as they do.
                EXPECT_LE(out[2 * p], PreviewToFloat(innerLo)) << framesPerPixel << " pixel " << p;
                EXPECT_GE(out[2 * p + 1], PreviewToFloat(innerHi)) << framesPerPixel << " pixel " << p;
            }
        }
    }
}

TEST(CacheNodeQuery, PreviewOfAChannelIsTheTreesAnswerFromItsFirstPixel)
{
    const std::vector<float> left = Noise(100000, 21, 0.9f), right = Noise(100000, 22, 0.9f);
    // The channels come from different noise, so an answer read from the wrong one would not
    // match.
    MCCache cache{TreeFromSamples(left), TreeFromSamples(right)};
    const double scale = 1.0 / 250; // 250 frames a pixel
    std::vector<float> preview(2 * 100), direct(2 * 100);
    ASSERT_TRUE(GetPreview(cache, 1, preview.data(), scale, 40, 140));
    // GetPreview takes a first and an end pixel, while GetMinMax takes a start frame and a count.
    // Pixels 40 to 139 thus become frame 40 / scale = 10000 and 100 pixels.
    ASSERT_TRUE(cache[1]->GetMinMax(direct.data(), scale, 40 / scale, 100));
    EXPECT_EQ(preview, direct);
    // Pixel 40 starts at frame 10000.
    auto [lo, hi] = PairOf(right.data() + 10000, 250);
    EXPECT_EQ(preview[0], PreviewToFloat(lo));
    EXPECT_EQ(preview[1], PreviewToFloat(hi));

    // Channels 2 and -1 lie on either side of the two that exist. A scale of 0.5 is 2 frames a
    // pixel, finer than a leaf pair, and a scale of 0 has no frames per pixel at all.
    struct Case {
        int channel;
        double scale;
        bool result;
    } cases[] = {{2, scale, false}, {-1, scale, false}, {0, 0.5, false}, {0, 0.0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(GetPreview(cache, c.channel, preview.data(), c.scale, 0, 10), c.result) << c.channel << " " << c.scale;
    // The cache has one channel but no tree was put in it. The index is in range, so the request
    // must fail on the missing tree.
    MCCache unbuilt(1);
    EXPECT_FALSE(GetPreview(unbuilt, 0, preview.data(), scale, 0, 10));
}
