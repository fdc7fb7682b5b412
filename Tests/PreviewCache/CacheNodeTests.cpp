// Overview nodes: levels, pair counts, all-zero trees and the merging of pairs.

#include "PreviewCache/CacheNode.h"
#include "PreviewCache/support/TreeTesting.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// "L<frames>" for a leaf, "<factor>:<frames>(children)" above.
std::string Shape(const CacheNodePtr& node)
{
    // The recursion ends at a node without children, so a factor 80 node around one leaf stays
    // distinct from a bare leaf of the same length.
    if (node->ChildCount() == 0)
        return "L" + std::to_string(node->FrameCount());
    std::string text = std::to_string(node->OversamplingFactor()) + ":" + std::to_string(node->FrameCount()) + "(";
    for (int i = 0; i < node->ChildCount(); ++i)
        text += (i ? "," : "") + Shape(node->Child(i));
    return text + ")";
}

void CountDistinct(const CacheNodePtr& node, std::set<const CacheNode*>& nodes)
{
    // Insertion succeeds only for an address not met before. A shared subtree is therefore walked
    // once, and the set ends up counting node objects, not places in the tree.
    if (nodes.insert(node.get()).second)
        for (const CacheNodePtr& child : node->Children())
            CountDistinct(child, nodes);
}

bool AllPairsAre(const CacheNodePtr& node, PreviewCacheSample min, PreviewCacheSample max)
{
    // CacheSize counts pairs, and the array holds twice that many values: the minimum of pair i at
    // 2 * i, its maximum right after.
    for (PN::SampleTime i = 0; i < node->CacheSize(); ++i)
        if (node->CacheSamples()[2 * i] != min || node->CacheSamples()[2 * i + 1] != max)
            return false;
    return true;
}

} // namespace

TEST(CacheNode, FactorTableHoldsTwentyTimesPowersOfFour)
{
    ASSERT_EQ(OversamplingFactors.size(), 29u);
    EXPECT_EQ(OversamplingFactors.front(), 20);
    EXPECT_EQ(OversamplingFactors.back(), 1441151880758558720LL);
    // Entry i is 20 * 4^i, so the last of the 29 is 20 * 4^28, the number expected above.
    for (size_t i = 1; i < OversamplingFactors.size(); ++i)
        EXPECT_EQ(OversamplingFactors[i], OversamplingFactors[i - 1] * 4);
    EXPECT_EQ(OversamplingLevel(80), 1);
    // A factor missing from the table gives level 0: 100 lies between the entries 80 and 320.
    EXPECT_EQ(OversamplingLevel(100), 0);
}

TEST(CacheNode, PairCountFollowsFrameCount)
{
    struct Case {
        // The count is frames / factor rounded up, but at least one: 21 frames at factor 20 take 2
        // pairs, and 0 frames still take 1. Both 10240 / 20 and 163840 / 320 fill exactly 512
        // pairs.
        PN::SampleTime factor, frames, pairs;
    } cases[] = {{20, 0, 1}, {20, 1, 1}, {20, 20, 1}, {20, 21, 2}, {20, 10240, 512}, {80, 81, 2}, {320, 163840, 512}};
    for (const Case& c : cases) {
        CacheNodePtr node(new CacheNode(c.factor, c.frames, false));
        EXPECT_EQ(node->CacheSize(), c.pairs) << "factor " << c.factor << ", frames " << c.frames;
    }
}

TEST(CacheNode, EmptyAndZeroLeaves)
{
    CacheNodePtr none(new CacheNode(PN::SampleTime(0)));
    EXPECT_EQ(none->FrameCount(), 0);
    EXPECT_EQ(none->ChildCount(), 0);
    ASSERT_EQ(none->CacheSize(), 1);
    // The neutral pair has its minimum above its maximum, so the first real pair merged into it by
    // min and max replaces both values.
    EXPECT_TRUE(AllPairsAre(none, 32767, -32767));

    CacheNodePtr five(new CacheNode(PN::SampleTime(5)));
    EXPECT_EQ(five->FrameCount(), 5);
    EXPECT_EQ(five->ChildCount(), 0);
    ASSERT_EQ(five->CacheSize(), 1);
    // Five silent frames are real content, so their pair is (0, 0) and not the neutral one.
    EXPECT_TRUE(AllPairsAre(five, 0, 0));

    // With false as the last argument the pairs start neutral although the node has 100 frames.
    // Tests that fill a node through Add rely on this.
    CacheNodePtr empty(new CacheNode(PN::SampleTime(20), PN::SampleTime(100), false));
    EXPECT_TRUE(AllPairsAre(empty, 32767, -32767));
}

TEST(CacheNode, CreateEmptyNodeShapes)
{
    // A factor 80 node is full at 512 * 80 = 40960 frames, which is four leaves of 10240. Beyond
    // that the root moves up to factor 320. The 9040 frames left over from 50000 would fit one
    // leaf but still get a factor 80 parent, which keeps the leaves at one depth. For 100000, two
    // full nodes leave 18080 = 10240 + 7840.
    const std::string full80 = "80:40960(L10240,L10240,L10240,L10240)";
    struct Case {
        PN::SampleTime size;
        std::string shape;
    } cases[] = {
        {0, "L0"},
        {10239, "L10239"},
        {10240, "L10240"},
        {40960, full80},
        {50000, "320:50000(" + full80 + ",80:9040(L9040))"},
        {100000, "320:100000(" + full80 + "," + full80 + ",80:18080(L10240,L7840))"},
    };
    AssertionRecorder assertions;
    for (const Case& c : cases) {
        CacheNodePtr tree = CacheNode::CreateEmptyNode(c.size);
        EXPECT_EQ(Shape(tree), c.shape) << "size " << c.size;
        EXPECT_EQ(CheckWholeTree(tree), "") << "size " << c.size;
        EXPECT_TRUE(AllPairsAre(tree, 0, 0)) << "size " << c.size;
        // The constructor from a frame count makes the same tree.
        CacheNodePtr made(new CacheNode(c.size));
        EXPECT_EQ(Shape(made), c.shape) << "size " << c.size;
    }
    EXPECT_EQ(assertions.Count(), 0) << assertions.Text();

    // Full subtrees are one shared node.
    CacheNodePtr four = CacheNode::CreateEmptyNode(40960);
    // Addresses are compared, not contents: four separate but equal leaves would fail.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(four->Child(i).get(), four->Child(0).get());
}

TEST(CacheNode, LongSilenceIsAFewNodesPerLevel)
{
    const PN::SampleTime tenHours = PN::SampleTime(48000) * 3600 * 10;
    CacheNodePtr tree = CacheNode::CreateEmptyNode(tenHours);
    EXPECT_EQ(tree->FrameCount(), tenHours);
    std::set<const CacheNode*> nodes;
    CountDistinct(tree, nodes);
    const size_t levels = static_cast<size_t>(tree->Level()) + 1;
    // A partly filled node at level n may add itself, a chain of n full shared nodes below it, and
    // one partly filled child. That is 1 + n plus the bound for level n - 1, which sums to levels
    // * (levels + 1) / 2. Unshared, these 1728000000 frames would need 168750 leaves alone.
    EXPECT_LE(nodes.size(), levels * (levels + 1) / 2);
    EXPECT_EQ(tree->CheckTree(), true);
}

// The merge of source pairs into destination pairs, written the slow way:
// each source pair goes whole into the destination pair holding its start.
TEST(CacheNode, AddMatchesPairByPairMerge)
{
    // The fixed seed repeats the same cases on each run with the same standard library.
    std::mt19937 random(7);
    struct Case {
        PN::SampleTime destFactor, srcFactor;
    } cases[] = {{20, 20}, {80, 20}, {320, 80}, {320, 20}, {1280, 320}};
    for (const Case& c : cases) {
        for (int round = 0; round < 200; ++round) {
            const PN::SampleTime destFrames = std::uniform_int_distribution<PN::SampleTime>(1, 512 * c.destFactor)(random);
            const PN::SampleTime srcFrames = std::uniform_int_distribution<PN::SampleTime>(1, 512 * c.srcFactor)(random);
            CacheNodePtr src(new CacheNode(c.srcFactor, srcFrames, false));
            // The pointer type gives read-only access, but the node was created non-const and
            // nothing else refers to it yet, so the test may fill it in place.
            auto* s = const_cast<PreviewCacheSample*>(src->CacheSamples());
            for (PN::SampleTime i = 0; i < 2 * src->CacheSize(); ++i)
                s[i] = static_cast<PreviewCacheSample>(std::uniform_int_distribution<int>(-32767, 32767)(random));
            const PN::SampleTime srcBeg = std::uniform_int_distribution<PN::SampleTime>(0, srcFrames)(random);
            const PN::SampleTime srcEnd = std::uniform_int_distribution<PN::SampleTime>(srcBeg, srcFrames)(random);
            const PN::SampleTime room = destFrames - (srcEnd - srcBeg);
            // A range longer than the destination has no valid position, and the distribution
            // below must not get an upper bound under zero.
            if (room < 0)
                continue;
            const PN::SampleTime dest = std::uniform_int_distribution<PN::SampleTime>(0, room)(random);

            CacheNodePtr target(new CacheNode(c.destFactor, destFrames, false));
            auto* d = const_cast<PreviewCacheSample*>(target->CacheSamples());
            // The target starts with random values, not neutral ones, so an Add that overwrote
            // pairs instead of merging would be noticed.
            for (PN::SampleTime i = 0; i < 2 * target->CacheSize(); ++i)
                d[i] = static_cast<PreviewCacheSample>(std::uniform_int_distribution<int>(-32767, 32767)(random));
            std::vector<PreviewCacheSample> expected(d, d + 2 * target->CacheSize());
            // Steps run from dest in whole source pairs. With factors 80 and 20, dest 70 and
            // source frames [40, 100), pairs 2, 3 and 4 start at 70, 90 and 110 and go into
            // destination pairs 0, 1 and 1.
            for (PN::SampleTime t = dest, k = srcBeg / c.srcFactor; t < dest + srcEnd - srcBeg; t += c.srcFactor, ++k) {
                const size_t j = static_cast<size_t>(t / c.destFactor);
                expected[2 * j] = std::min(expected[2 * j], s[2 * k]);
                expected[2 * j + 1] = std::max(expected[2 * j + 1], s[2 * k + 1]);
            }
            const_cast<CacheNode*>(target.get())->Add(s, c.srcFactor, dest, srcBeg, srcEnd);
            // The whole target is compared, so pairs outside the written range must have kept
            // their old values too.
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), d))
                << "factors " << c.destFactor << "/" << c.srcFactor << " dest " << dest << " src [" << srcBeg << ", "
                << srcEnd << ")";
        }
    }
}

TEST(CacheNode, AddOfNothingChangesNothingAndShiftedLeafPairsKeepTheirIndex)
{
    std::vector<PreviewCacheSample> pairs;
    for (int i = 0; i < 50; ++i) {
        // Source pair k is (-k, k), different for each k, so a shift by even one pair shows up.
        pairs.push_back(static_cast<PreviewCacheSample>(-i));
        pairs.push_back(static_cast<PreviewCacheSample>(i));
    }
    CacheNodePtr node(new CacheNode(PN::SampleTime(20), PN::SampleTime(1000), false));
    auto* target = const_cast<CacheNode*>(node.get());
    target->Add(pairs.data(), 20, 0, 300, 300);
    EXPECT_TRUE(AllPairsAre(node, 32767, -32767));
    // Frames [0, 900) of the source at frame 10: source pair k lands in pair k.
    target->Add(pairs.data(), 20, 10, 0, 900);
    // 900 frames make 45 source pairs. Pair k starts at frame 10 + 20 * k, and dividing by 20
    // drops the 10: the last one starts at 890 and lands in pair 44.
    for (int k = 0; k < 45; ++k) {
        EXPECT_EQ(node->CacheSamples()[2 * k], -k);
        EXPECT_EQ(node->CacheSamples()[2 * k + 1], k);
    }
}

TEST(CacheNode, CheckTreeReportsBrokenInvariants)
{
    std::vector<PreviewCacheSample> pairs(2, 0);
    std::vector<CacheNodePtr> none;
    AssertionRecorder assertions;
    // A node of factor 80 without children.
    CacheNodePtr childless(new CacheNode(80, 20, pairs, none));
    EXPECT_FALSE(childless->CheckTree());
    // Children whose frames do not add up.
    std::vector<CacheNodePtr> children = {CacheNodePtr(new CacheNode(PN::SampleTime(20), PN::SampleTime(100), true))};
    CacheNodePtr wrongSum(new CacheNode(80, 120, pairs, children));
    EXPECT_FALSE(wrongSum->CheckTree());
    // A broken tree is reported twice over: CheckTree returns false, and the assertion handler
    // hears of it as well.
    EXPECT_GT(assertions.Count(), 0);
}
