// The painters' source: overview pairs from the right tree at the right
// place, raw samples, pending ranges and their snapshot, the channel check,
// and the interpolation table.

#include "InterfaceEngine/MyWaveViewData.h"
#include "InterfaceEngine/SincTable.h"
#include "InterfaceEngine/support/ViewModelTesting.h"
#include "SoundFile/SoundData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using PN::CacheNode;
using PN::CacheNodePtr;
using PN::MCCache;

// Samples held in memory, one vector a channel.
class VectorData : public PN::SoundData {
public:
    // The base class is initialised before the member, so the sizes are read before the vector is
    // moved away. The first channel sets the frame count for all, so the others must be at least
    // as long; a list without channels throws from at.
    explicit VectorData(std::vector<std::vector<float>> channels)
        : SoundData(44100, static_cast<int>(channels.size()), static_cast<PN::SampleTime>(channels.at(0).size())),
          channels_(std::move(channels))
    {
    }

protected:
    // Copies without checking the range and returns the count it was given, so the caller must
    // have clamped first and count must fit into an int.
    int DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        const auto& c = channels_[static_cast<size_t>(channel)];
        std::copy(c.begin() + first, c.begin() + first + count, out);
        return static_cast<int>(count);
    }

private:
    std::vector<std::vector<float>> channels_;
};

// Append returns the tree that holds the samples, and that result has to be kept rather than the
// empty node it started from.
CacheNodePtr Tree(const std::vector<float>& samples)
{
    CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
    return tree->Append(tree, samples.data(), static_cast<PN::SampleTime>(samples.size()));
}

std::vector<float> Ramp(size_t n, float from, float to)
{
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(n);
    return out;
}

// One channel rises and the other falls, so reading the wrong one shows up in the values. The
// sample vectors come first because the trees and the data are built from them.
struct TwoChannels {
    std::vector<float> left = Ramp(100000, -0.9f, 0.9f);
    std::vector<float> right = Ramp(100000, 0.5f, -0.5f);
    MCCache cache{Tree(left), Tree(right)};
    std::shared_ptr<PN::SoundData> data = std::make_shared<VectorData>(std::vector{left, right});
};

// GetPreview takes its range in pixels and GetMinMax takes its start in frames: at 64 frames a
// pixel, pixel 300 starts at frame 19200. The expected pairs come from the second tree directly.
TEST(WaveViewData, PreviewOfChannel1ComesFromTheSecondTree)
{
    TwoChannels doc;
    PN::MyWaveViewData view(doc.cache, doc.data, 100000);
    EXPECT_EQ(view.ChannelCount(), 2);
    EXPECT_EQ(view.FrameCount(), 100000);

    const double pixelsPerFrame = 1.0 / 64;
    const PN::SampleTime first = 300, end = 420;
    const size_t pairs = static_cast<size_t>(end - first);
    const float sentinel = 42.0f;
    // Pixels 300 to 420 need 120 pairs, or 240 floats. The 8 extra floats hold a number outside
    // the sample range, which reveals a write past the end.
    std::vector<float> got(2 * pairs + 8, sentinel);
    ASSERT_TRUE(view.GetPreview(1, got.data(), pixelsPerFrame, first, end));
    for (size_t i = 2 * pairs; i < got.size(); ++i)
        ASSERT_EQ(got[i], sentinel) << "written past " << pairs << " pairs at float " << i;

    std::vector<float> expected(2 * pairs);
    ASSERT_TRUE(doc.cache[1]->GetMinMax(expected.data(), pixelsPerFrame, first / pixelsPerFrame,
                                        static_cast<int>(pairs)));
    // Cuts off the guard floats so that the two vectors have the same length.
    got.resize(2 * pairs);
    EXPECT_EQ(got, expected);
    // The second channel falls from 0.5: pixel 300 covers frames 19200 … 19263.
    EXPECT_NEAR(got[1], 0.5f - 19200.0f / 100000, 1e-3);
}

// The refusals have different causes: the first is the scale, the second is the channel index at a
// scale of 100 frames a pixel.
TEST(WaveViewData, PreviewTooFineForTheTreeSaysSo)
{
    TwoChannels doc;
    PN::MyWaveViewData view(doc.cache, doc.data, 100000);
    std::vector<float> out(200);
    EXPECT_FALSE(view.GetPreview(0, out.data(), 2.0, 0, 100)) << "two pixels a frame needs raw samples";
    EXPECT_FALSE(view.GetPreview(2, out.data(), 0.01, 0, 100)) << "no tree for channel 2";
}

// Frames 99995 to 99999 are the last five of 100000, so a request for ten returns five.
TEST(WaveViewData, SamplesOfOneChannel)
{
    TwoChannels doc;
    PN::MyWaveViewData view(doc.cache, doc.data, 100000);
    std::vector<float> out(10);
    EXPECT_EQ(view.GetSamples(1, out.data(), 500, 10), 10);
    EXPECT_EQ(out, std::vector<float>(doc.right.begin() + 500, doc.right.begin() + 510));
    EXPECT_EQ(view.GetSamples(1, out.data(), 99995, 10), 5) << "clamped to the channel";
}

TEST(WaveViewData, SnapshotStaysWhilePendingRangesChange)
{
    TwoChannels doc;
    PN::MyWaveViewData view(doc.cache, doc.data, 100000);
    EXPECT_EQ(view.PendingRanges().ChannelCount(), 2);
    PN::MCEnsemble pending(2);
    pending.Channel(0).Add({10, 20});
    view.SetPendingRanges(pending);
    // Held by reference across the next SetPendingRanges, so a snapshot that was just another name
    // for the pending ranges would change and fail below.
    const PN::MCEnsemble& snapshot = view.SnapshotPendingRanges();
    EXPECT_EQ(snapshot, pending);

    PN::MCEnsemble later(2);
    later.Channel(1).Add({30, 40});
    view.SetPendingRanges(later);
    EXPECT_EQ(snapshot, pending) << "the snapshot does not follow";
    EXPECT_EQ(view.PendingRanges(), later);
}

// Index 2 is the first one past the end of a two-channel ensemble; it and higher ones must read as
// an empty channel.
TEST(WaveViewData, ChannelBeyondTheEnsembleReadsEmpty)
{
    PN::MCEnsemble pending(2);
    pending.Channel(1).Add({1, 2});
    EXPECT_TRUE(PN::WaveViewData::ChannelOf(pending, 2).Empty());
    EXPECT_TRUE(PN::WaveViewData::ChannelOf(pending, 7).Empty());
    EXPECT_FALSE(PN::WaveViewData::ChannelOf(pending, 1).Empty());
}

TEST(WaveViewData, ChannelCountMismatchIsReportedOnce)
{
    TwoChannels doc;
    PN::MyWaveViewData view(doc.cache, doc.data, 100000);
    // Starts after the view was built, so the count covers SetData alone.
    PN::Testing::AssertionLog log;
    auto three = std::make_shared<VectorData>(std::vector{doc.left, doc.right, doc.left});
    view.SetData(three, doc.cache);
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Expressions()[0], "data_->ChannelCount() == cache_.ChannelCount()");
    EXPECT_EQ(log.Values()[0], "data_->ChannelCount()=3, cache_.ChannelCount()=2");
    EXPECT_EQ(view.ChannelCount(), 3) << "the data is kept";

    view.SetData(doc.data, doc.cache);
    EXPECT_EQ(log.Count(), 1) << "a matching pair reports nothing";
}

// The window rises from 1 to 1.1 at the middle tap, 1100, and then falls in a straight line
// towards 0; both formulas give 1.1 there, so there is no jump.
TEST(SincTable, TapsFollowTheWindowedSinc)
{
    const PN::SincTable table(11, 200);
    ASSERT_EQ(table.Size(), 2200);
    const int n = 2200;
    for (int i = 0; i < n; ++i) {
        // The half step keeps x above zero at tap 0, where sin(x) / x could not be computed
        // otherwise.
        const double x = std::numbers::pi * (i + 0.5) / 200.0;
        const double window = i < n / 2 ? 1 + 2 * 0.10000000000000009 * i / n : 2.2 * (1 - static_cast<double>(i) / n);
        ASSERT_NEAR(table[i], std::sin(x) / x * window, 1e-7) << "tap " << i;
    }
    EXPECT_EQ(PN::SincTable(0, 200).Size(), 0);
    // Comparing addresses shows that both calls return the same table rather than equal copies.
    EXPECT_EQ(&PN::SincTable::Shared(), &PN::SincTable::Shared());
    EXPECT_EQ(PN::SincTable::Shared().Size(), 2200);
}

} // namespace
