// Walks of the edit graph: visiting each node once, mapping positions between
// an older node (by creation number) and a top node, the debugging dumps, and
// walks of long histories on a small stack.

#include "EffectStack/EffectGraph.h"
#include "EffectStack/IDEffect.h"
#include "EffectStack/NullEffect.h"
#include "EffectStack/support/GraphTesting.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// top over a (a cut) and b (a repeat), both over n.
struct Diamond {
    // Members are made in the order they are declared, so n gets the lowest creation number and
    // top the highest. The tests rely on that order, and each node needs the ones above it to
    // exist already.
    SoundEffectPtr n = boost::make_shared<SourceNode>(1, 44100.0, 1000);
    SoundEffectPtr a = boost::make_shared<CutNode>(n, Range{100, 200});
    SoundEffectPtr b = boost::make_shared<RepeatNode>(n, 1000);
    SoundEffectPtr top = boost::make_shared<MixNode>(a, b, MCEnsemble(1));
};

} // namespace

TEST(EffectGraph, CollectVisitsEveryNodeOnceLastDependencyFirst)
{
    Diamond g;
    std::vector<SoundEffectPtr> visited;
    CollectEffectTree(g.top, [&](SoundEffectPtr node) { visited.push_back(node); });
    // b comes before a although a is the mix's first dependency. n is reached through b, directly
    // after it, and is not visited a second time when the walk gets to a.
    EXPECT_EQ(visited, (std::vector<SoundEffectPtr>{g.top, g.b, g.n, g.a}));
}

// The position is passed in and changed in place. Where the date is not found it must come back as
// it was, which the "absent date" and "older than the node" cases check.
TEST(EffectGraph, ContainsEffectDateMapsThePositionDown)
{
    Diamond g;
    auto id = boost::make_shared<IDEffect>(g.top);
    struct Case {
        const char* name;
        SoundEffectPtr node;
        int date;
        PN::SampleTime pos;
        bool found;
        PN::SampleTime mapped;
    } cases[] = {
        {"own date", id, id->Date(), 123, true, 123},
        {"absent date", id, 1 << 30, 123, false, 123},
        {"through the cut", id, g.a->Date(), 150, true, 150},
        {"down the cut to the source", id, g.n->Date(), 150, true, 250},
        {"through the repeat only", g.b, g.n->Date(), 1500, true, 500},
        {"older than the node", g.a, g.b->Date(), 10, false, 10},
    };
    // From the top, position 150 reaches the source as 250: the mix's first dependency, the cut,
    // removed 100 frames before it. The way through the repeat would have given 150. Starting at
    // the repeat, 1500 falls in the second round and becomes 500.
    for (const Case& c : cases) {
        PN::SampleTime pos = c.pos;
        EXPECT_EQ(ContainsEffectDate(pos, c.date, c.node), c.found) << c.name;
        EXPECT_EQ(pos, c.mapped) << c.name;
    }
    // A position the cut removed has no way down through it.
    auto cut = boost::make_shared<CutNode>(g.n, Range{0, 10});
    // The two cuts are undone from the top down. Position 7 lies behind the removed [5, 20) and
    // becomes 22, which lies behind the removed [0, 10) and becomes 32.
    auto over = boost::make_shared<CutNode>(cut, Range{5, 20});
    PN::SampleTime pos = 7;
    EXPECT_TRUE(ContainsEffectDate(pos, g.n->Date(), over));
    EXPECT_EQ(pos, 32);
}

// Each image is a pair of the index in the given list and a position on top. From the source, the
// cut's images come first: 50 stays, 150 was removed, 300 becomes 200. Then the repeat gives two
// for each, such as 150 and 1150.
TEST(EffectGraph, PositionsFromAnOlderNodeGetEveryImageOnTop)
{
    Diamond g;
    struct Case {
        const char* name;
        std::vector<PN::SampleTime> positions;
        int date;
        std::vector<std::pair<int, PN::SampleTime>> images;
    } cases[] = {
        {"empty list", {}, g.n->Date(), {}},
        // The mix passes both dependencies: the cut gives one image (or none
        // inside the cut), the repeat two.
        {"from the source", {50, 150, 300}, g.n->Date(), {{0, 50}, {2, 200}, {0, 50}, {0, 1050}, {1, 150}, {1, 1150}, {2, 300}, {2, 1300}}},
        {"from one branch", {10}, g.b->Date(), {{0, 10}}},
        {"from the top itself", {7, 8}, g.top->Date(), {{0, 7}, {1, 8}}},
        {"from nowhere", {7}, 1 << 30, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransformPositionsFromDate(c.positions, c.date, g.top), c.images) << c.name;
}

TEST(EffectGraph, DumpsDescribeTheGraph)
{
    Diamond g;
    PNTest::ScratchFolder folder;
    const std::string path = folder / "graph.dot";
    DumpEffectGraph(path, g.top);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Creation numbers depend on how many nodes earlier tests made, so the expected text is built
    // from the actual ones.
    const auto eff = [](const SoundEffectPtr& node) { return "eff" + std::to_string(node->Date()); };
    // The dump writes one entry per edge and not per node: n is declared twice, once for b and
    // once for a. Both edges of the top come first, then b's, then a's.
    const std::string expected = "digraph G {\n" + eff(g.top) + "[label=\"PN::Testing::MixNode\"];\n" +
                                 eff(g.a) + "[label=\"PN::Testing::CutNode\"];\n" + eff(g.top) + " -> " + eff(g.a) +
                                 ";\n" + eff(g.b) + "[label=\"PN::Testing::RepeatNode\"];\n" + eff(g.top) + " -> " +
                                 eff(g.b) + ";\n" + eff(g.n) + "[label=\"PN::Testing::SourceNode\"];\n" + eff(g.b) +
                                 " -> " + eff(g.n) + ";\n" + eff(g.n) + "[label=\"PN::Testing::SourceNode\"];\n" +
                                 eff(g.a) + " -> " + eff(g.n) + ";\n}\n";
    EXPECT_EQ(text.str(), expected);

    DumpEffectGraph(folder / "missing/graph.dot", g.top); // nowhere to write: nothing happens

    auto processing = boost::make_shared<SourceNode>(1, 44100.0, 10);
    // Marks the source as being processed, which the printed tree shows as "pending". The mix uses
    // it twice, and the printout repeats it for each use, three spaces further in per level.
    processing->SetProcessing(MCEnsemble(1));
    auto top = boost::make_shared<IDEffect>(boost::make_shared<MixNode>(processing, processing, MCEnsemble(1)));
    testing::internal::CaptureStdout();
    PrintTreeState(top, 0);
    std::ostringstream address;
    address << static_cast<const void*>(top.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tree state for " + address.str() +
                                                           ":\nPN::IDEffect -\n   PN::Testing::MixNode -\n"
                                                           "      PN::Testing::SourceNode pending\n"
                                                           "      PN::Testing::SourceNode pending\n");
}

// Depth counts the nodes on the longest way down, including both ends: the source alone is 1, and
// top, a cut and the source make 3.
TEST(EffectGraph, DepthAndNewNodes)
{
    Diamond g;
    EXPECT_EQ(EffectGraphDepth(g.n), 1);
    EXPECT_EQ(EffectGraphDepth(g.top), 3);
    EXPECT_EQ(EffectGraphDepth(boost::make_shared<IDEffect>(g.a)), 3);

    // The new node comes back with its overview already built, with no call to BuildPreviewCache
    // here: one tree for the one channel, 1000 - 400 = 600 frames long.
    const SoundEffectPtr made = MakeEffectWithPreview(new CutNode(g.n, Range{0, 400}));
    std::vector<CacheNodePtr> trees = made->GetPreviewCache().Values();
    ASSERT_EQ(trees.size(), 1u);
    ASSERT_TRUE(trees[0]);
    EXPECT_EQ(trees[0]->FrameCount(), 600);
}

TEST(EffectGraph, LongHistoriesAreWalkedOnASmallStack)
{
    auto bottom = boost::make_shared<SourceNode>(1, 44100.0, 100);
    SoundEffectPtr top = bottom;
    for (int i = 0; i < 300000; ++i)
        top = boost::make_shared<IDEffect>(top);
    // 512 KiB shared among 300001 nodes leaves less than two bytes each, so a walk that recursed
    // once per node would overflow the stack.
    RunWithStack(512 * 1024, [&] {
        int visits = 0;
        CollectEffectTree(top, [&](const SoundEffectPtr&) { ++visits; });
        EXPECT_EQ(visits, 300001);
        PN::SampleTime pos = 42;
        EXPECT_TRUE(ContainsEffectDate(pos, bottom->Date(), top));
        EXPECT_EQ(TransformPositionsFromDate({42}, bottom->Date(), top),
                  (std::vector<std::pair<int, PN::SampleTime>>{{0, 42}}));
        EXPECT_EQ(EffectGraphDepth(top), 300001);
        EXPECT_TRUE(top->TreeProcessed());
        // Released inside the small stack on purpose: letting go of the top frees the whole chain,
        // and that must not recurse once per node either.
        top.reset();
    });
}

TEST(EffectGraph, SharedSubgraphsAreNotSearchedOncePerPath)
{
    // Forty levels of diamonds give 2^40 paths to the bottom; a search for a
    // date that is not there must still finish at once.
    SoundEffectPtr node = boost::make_shared<SourceNode>(1, 44100.0, 100);
    // Kept because `node` moves up to the newest mix in the loop, and the bottom can then no
    // longer be asked directly.
    const int bottomDate = node->Date();
    for (int i = 0; i < 40; ++i) {
        auto left = boost::make_shared<IDEffect>(node);
        auto right = boost::make_shared<IDEffect>(node);
        node = boost::make_shared<MixNode>(left, right, MCEnsemble(1));
    }
    PN::SampleTime pos = 5;
    // A number lower than the bottom's is used because one higher than the top's could be turned
    // away at the first node. This one forces the search down to the bottom, where visiting every
    // path would never end in practice.
    EXPECT_FALSE(ContainsEffectDate(pos, bottomDate - 1000000, node));
    EXPECT_EQ(pos, 5);
    EXPECT_TRUE(ContainsEffectDate(pos, bottomDate, node));
    EXPECT_EQ(pos, 5);
}
