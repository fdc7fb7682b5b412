// Building overview trees by appending audio, against pairs computed straight
// from sox-made signals.

#include "PreviewCache/CacheNode.h"
#include "PreviewCache/support/TreeTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// CacheSamples() is a flat array with the minimum and maximum of a pair side by side, so i counts
// pairs and not frames: pair 1 is read from entries 2 and 3. The index isn't checked, so i has to
// stay below CacheSize().
std::pair<PreviewCacheSample, PreviewCacheSample> PairAt(const CacheNodePtr& node, PN::SampleTime i)
{
    return {node->CacheSamples()[2 * i], node->CacheSamples()[2 * i + 1]};
}

// Every leaf pair against the samples it covers.
void ExpectLeavesMatch(const CacheNodePtr& tree, const std::vector<float>& samples, const std::string& what)
{
    // A failed ASSERT leaves only this helper, so the calling test carries on with its next
    // statement. Comparing the lengths first matters because the loop below reads samples at
    // positions taken from the tree.
    ASSERT_EQ(tree->FrameCount(), static_cast<PN::SampleTime>(samples.size())) << what;
    for (const Leaf& leaf : Leaves(tree)) {
        // The frame count test skips an empty leaf, for which n would come out as zero and leave
        // no samples to compare with.
        for (PN::SampleTime i = 0; i < leaf.node->CacheSize() && leaf.node->FrameCount() > 0; ++i) {
            const PN::SampleTime from = leaf.start + 20 * i;
            // The last pair of a leaf may cover fewer than 20 frames. In a leaf of 25 frames
            // starting at 0, pair 1 begins at frame 20 and n is min(20, 25 - 20) = 5.
            const PN::SampleTime n = std::min<PN::SampleTime>(20, leaf.start + leaf.node->FrameCount() - from);
            ASSERT_EQ(PairAt(leaf.node, i), PairOf(samples.data() + from, static_cast<size_t>(n)))
                << what << ": pair at frame " << from;
        }
    }
}

} // namespace

TEST(CacheNodeBuild, LeafPairsAreMinimumAndMaximumOfTwentySamples)
{
    ScratchFolder folder;
    // Left: a sine sweep; right: pink noise.
    std::vector<float> stereo = SoxSignal(folder, 2, 3.3, {"sine", "100-9000", "pinknoise"});
    if (stereo.empty()) {
        GTEST_SKIP() << "sox is not available";
    }
    // Declared before the trees are built and read after both channels, so the count at the end
    // covers the appends and queries of the whole test.
    AssertionRecorder assertions;
    // The fixed seed keeps the block sizes the same from run to run. The generator is shared by
    // both channels, so the second channel is cut into different blocks than the first.
    std::mt19937 random(3);
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float> samples = Channel(stereo, 2, channel);
        ASSERT_EQ(samples.size(), 158400u);
        // Irregular blocks: leaves are completed across appends.
        CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
        for (size_t at = 0; at < samples.size();) {
            // The lower bound of 1 makes sure the loop advances, and the cap keeps the last block
            // inside the samples.
            const size_t n = std::min<size_t>(std::uniform_int_distribution<size_t>(1, 30000)(random),
                                              samples.size() - at);
            // Append returns the root of the grown tree, so the result has to replace the old
            // pointer before the next block is added.
            tree = tree->Append(tree, samples.data() + at, static_cast<PN::SampleTime>(n));
            at += n;
        }
        ExpectLeavesMatch(tree, samples, "channel " + std::to_string(channel));
        EXPECT_EQ(CheckWholeTree(tree), "");
        // Exactly 20 frames a pixel reads the leaf pairs.
        std::vector<float> pixels(2 * 7920);
        // The scale is in pixels per frame. At 1/20 the 7920 pixels span 7920 * 20 = 158400
        // frames, the whole channel.
        ASSERT_TRUE(tree->GetMinMax(pixels.data(), 1.0 / 20, 0, 7920));
        // A stride of 97 checks 82 pixels spread over the whole length. Pixel 97, for example, has
        // to show frames 1940 to 1959.
        for (size_t p = 0; p < 7920; p += 97) {
            auto [lo, hi] = PairOf(samples.data() + 20 * p, 20);
            EXPECT_EQ(pixels[2 * p], PreviewToFloat(lo)) << "pixel " << p;
            EXPECT_EQ(pixels[2 * p + 1], PreviewToFloat(hi)) << "pixel " << p;
        }
    }
    EXPECT_EQ(assertions.Count(), 0) << assertions.Text();
}

// The stored range is symmetric, -32767 to 32767, and values inside it are cut toward zero: 0.5 *
// 32767 = 16383.5 is kept as 16383, and -0.5 as -16383. A pair that saw nothing but NaN keeps its
// minimum at 32767 and its maximum at -32767, so the minimum lies above the maximum.
TEST(CacheNodeBuild, ValuesClampAndNaNsAreSkipped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> values;
        PreviewCacheSample min, max;
    } cases[] = {
        {{2.0f}, 32767, 32767},       {{-3.0f}, -32767, -32767}, {{nan}, 32767, -32767},
        {{0.5f}, 16383, 16383},       {{-0.5f}, -16383, -16383}, {{nan, 0.25f, -0.25f, nan}, -8191, 8191},
        {{1.5f, -1.5f}, -32767, 32767}, {{0.0f}, 0, 0},
    };
    for (const Case& c : cases) {
        // As a partial pair, and as whole pairs (padded with the first value, which keeps the pair).
        std::vector<float> whole = c.values;
        // 40 values make two whole pairs. Only pair 0 is checked below, and it holds all the
        // listed values plus copies of the first, which can't move the minimum or maximum.
        whole.resize(40, c.values.front());
        // The cast gives both list entries the same pointer type; without it the element type
        // can't be deduced, because whole isn't const.
        for (const std::vector<float>* values : {&c.values, static_cast<const std::vector<float>*>(&whole)}) {
            CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
            tree = tree->Append(tree, values->data(), static_cast<PN::SampleTime>(values->size()));
            EXPECT_EQ(PairAt(tree, 0), std::make_pair(c.min, c.max)) << values->size() << " values from " << c.values.front();
        }
    }
}

// The two appends total 10265 frames, 25 more than the 10240 a leaf holds, so the second one must
// fill the existing leaf before it starts another.
TEST(CacheNodeBuild, AppendCompletesTheLastLeaf)
{
    std::vector<float> values(10240 + 25);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
    CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
    tree = tree->Append(tree, values.data(), 25);
    EXPECT_EQ(tree->FrameCount(), 25);
    EXPECT_EQ(tree->ChildCount(), 0);
    // 25 frames take two pairs, one of 20 frames and a partial one of 5.
    EXPECT_EQ(tree->CacheSize(), 2);

    // The first 10215 of these values fill the first leaf up to 10240 frames, and the remaining 25
    // go into a second leaf. Two leaves need a parent, whose pairs cover 4 * 20 = 80 frames.
    tree = tree->Append(tree, values.data() + 25, 10240);
    ASSERT_EQ(tree->OversamplingFactor(), 80);
    ASSERT_EQ(tree->ChildCount(), 2);
    EXPECT_EQ(tree->Child(0)->FrameCount(), 10240);
    EXPECT_EQ(tree->Child(1)->FrameCount(), 25);
    // Pair 1 of the first leaf merges frames 20 to 24 of the first append with
    // frames 25 to 39, the first 15 values of the second.
    EXPECT_EQ(PairAt(tree->Child(0), 1), PairOf(values.data() + 20, 20));
    ExpectLeavesMatch(tree, values, "completed");
}

// 163840 frames are 16 full leaves: four nodes of factor 80 with four leaves each, below a root of
// factor 320. That root has no room left, so 100 more frames need a root of factor 1280 above it.
TEST(CacheNodeBuild, AppendToAFullTreeRebuildsOnlyTheRightEdge)
{
    std::vector<float> values(163840 + 100, 0.25f);
    CacheNodePtr full(new CacheNode(PN::SampleTime(0)));
    full = full->Append(full, values.data(), 163840);
    ASSERT_EQ(full->OversamplingFactor(), 320);
    ASSERT_EQ(full->ChildCount(), 4);

    // The result goes into a new variable so that the nodes of full stay alive and can be compared
    // with the new tree by address.
    CacheNodePtr tree = full->Append(full, values.data(), 100);
    ASSERT_EQ(tree->OversamplingFactor(), 1280);
    ASSERT_EQ(tree->ChildCount(), 2);
    CacheNodePtr left = tree->Child(0), right = tree->Child(1);
    EXPECT_EQ(left->OversamplingFactor(), 320);
    ASSERT_EQ(left->ChildCount(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(left->Child(i).get(), full->Child(i).get()) << "child " << i;
    // Only the last inner node is built anew. Its four leaves are still the old ones, as the loop
    // below checks, so no audio pairs are computed again for them.
    EXPECT_NE(left->Child(3).get(), full->Child(3).get());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(left->Child(3)->Child(i).get(), full->Child(3)->Child(i).get());
    // The right side is a chain of single children, 320 to 80 to a leaf of 100 frames, which keeps
    // the leaves of both sides at the same depth.
    EXPECT_EQ(right->OversamplingFactor(), 320);
    ASSERT_EQ(right->ChildCount(), 1);
    EXPECT_EQ(right->Child(0)->OversamplingFactor(), 80);
    ASSERT_EQ(right->Child(0)->ChildCount(), 1);
    EXPECT_EQ(right->Child(0)->Child(0)->FrameCount(), 100);
    EXPECT_EQ(CheckWholeTree(tree), "");
}

// Leaves are grouped by the frames they hold and not by fours. Eight leaves of 2000 frames share
// one parent of 16000, while of nine leaves of 5000 the ninth would bring the sum to 45000, above
// the 40960 of four full leaves, and so starts a second parent.
TEST(CacheNodeBuild, BuildRootsGroupsByFrames)
{
    struct Case {
        int leaves;
        PN::SampleTime frames;
        std::vector<PN::SampleTime> parents;
    } cases[] = {{5, 10240, {40960, 10240}}, {8, 2000, {16000}}, {1, 5, {5}}, {9, 5000, {40000, 5000}}};
    for (const Case& c : cases) {
        // The vector is filled with copies of one pointer, so the parents hold the same leaf
        // several times. Grouping looks at the frame counts, and a node may be shared.
        std::vector<CacheNodePtr> leaves(static_cast<size_t>(c.leaves),
                                         CacheNodePtr(new CacheNode(PN::SampleTime(20), c.frames, true)));
        std::vector<CacheNodePtr> parents = CacheNode::BuildRoots(leaves);
        std::vector<PN::SampleTime> frames;
        for (const CacheNodePtr& p : parents) {
            frames.push_back(p->FrameCount());
            EXPECT_EQ(p->OversamplingFactor(), 80);
        }
        EXPECT_EQ(frames, c.parents) << c.leaves << " leaves of " << c.frames;
    }
}

// Although factor 1280 is asked for, a lone leaf comes back as the same node, without a chain of
// parents above it.
TEST(CacheNodeBuild, LevelNodesLeavesASingleNodeAlone)
{
    CacheNodePtr leaf(new CacheNode(PN::SampleTime(20), PN::SampleTime(100), true));
    std::vector<CacheNodePtr> nodes = CacheNode::LevelNodes({leaf}, 1280);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes.front().get(), leaf.get());
}

TEST(CacheNodeBuild, AppendingPairsRebuildsTheSameLeaves)
{
    std::vector<float> samples(50000);
    std::mt19937 random(11);
    for (float& v : samples)
        v = std::uniform_real_distribution<float>(-1, 1)(random);
    CacheNodePtr fromAudio = TreeFromSamples(samples, 7000);
    std::vector<PreviewCacheSample> pairs;
    // Joining the leaves' pairs gives one unbroken 20-frame grid because a full leaf of 10240
    // frames is exactly 512 pairs. With 50000 frames the last leaf ends on a whole pair too, for
    // 2500 pairs in all.
    for (const Leaf& leaf : Leaves(fromAudio))
        pairs.insert(pairs.end(), leaf.node->CacheSamples(), leaf.node->CacheSamples() + 2 * leaf.node->CacheSize());
    CacheNodePtr fromPairs(new CacheNode(PN::SampleTime(0)));
    // In blocks that are whole pairs, as the cache filler's callers give them.
    for (PN::SampleTime at = 0; at < 50000; at += 2000)
        fromPairs = fromPairs->Append(fromPairs, pairs.data() + at / 10, 20, 2000);
    ExpectLeavesMatch(fromPairs, samples, "from pairs");
    EXPECT_EQ(CheckWholeTree(fromPairs), "");
}
