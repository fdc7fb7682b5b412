// The edit node base: construction, rendering once per pass, the processed
// latch, pending ranges and markers carried through chains, overview trees,
// and releasing long chains without recursion.

#include "EffectStack/IDEffect.h"
#include "EffectStack/NullEffect.h"
#include "MetaData/ImportedFormat.h"
#include "MetaData/Markers.h"
#include "EffectStack/support/GraphTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace PN;
using namespace PN::Testing;

namespace {

// Keeps the collection's own listing order and does not sort, so tests comparing the result also
// check which of two markers at one position comes first.
std::vector<std::pair<PN::SampleTime, std::string>> Listed(const Markers& markers)
{
    std::vector<std::pair<PN::SampleTime, std::string>> list;
    for (const Marker& m : markers.List())
        list.emplace_back(m.Position(), m.Name());
    return list;
}

} // namespace

TEST(SoundEffect, MissingChannelCountAndRateComeFromFirstDependency)
{
    auto stereo = boost::make_shared<SourceNode>(2, 48000.0, 10);
    auto mono = boost::make_shared<SourceNode>(1, 22050.0, 10);
    // The two list cases pass the same sources in opposite order. A node that took the largest
    // channel count or the highest rate would fail the mono-first case, which must give 1 and
    // 22050.
    struct Case {
        const char* name;
        SoundEffectPtr node;
        int channels;
        double rate;
    } cases[] = {
        {"identity over stereo", boost::make_shared<IDEffect>(stereo), 2, 48000.0},
        {"list, first is mono", boost::make_shared<MixNode>(mono, stereo, MCEnsemble(1)), 1, 22050.0},
        {"list, first is stereo", boost::make_shared<MixNode>(stereo, mono, MCEnsemble(2)), 2, 48000.0},
        {"source", boost::make_shared<NullEffect>(3, 8000.0), 3, 8000.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.node->ChannelCount(), c.channels) << c.name;
        EXPECT_EQ(c.node->FrameRate(), c.rate) << c.name;
        EXPECT_EQ(c.node->GetPreviewCache().ChannelCount(), c.channels) << c.name;
    }
}

TEST(SoundEffect, DatesFollowCreationOrderAndDependenciesAreOlder)
{
    auto a = boost::make_shared<NullEffect>(2, 44100.0);
    auto b = boost::make_shared<NullEffect>(2, 44100.0);
    auto c = boost::make_shared<IDEffect>(b);
    EXPECT_EQ(b->Date(), a->Date() + 1);
    EXPECT_EQ(c->Date(), b->Date() + 1);
    EXPECT_FALSE(a->Dependency());
    EXPECT_EQ(c->Dependency(), b);
}

TEST(SoundEffect, MissingDependencyIsReportedAndRefused)
{
    AssertionCapture assertions;
    const SoundEffectPtr missing;
    EXPECT_THROW(IDEffect node{missing}, std::invalid_argument);
    auto ok = boost::make_shared<NullEffect>(1, 44100.0);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The missing node comes second here, so entries after the first have to be tested
    // too.
    EXPECT_THROW((MixNode{ok, missing, MCEnsemble(1)}), std::invalid_argument);
    EXPECT_EQ(assertions.Expressions(), (std::vector<std::string>{"dependency.get()", "dependency.get()"}));
}

TEST(SoundEffect, SharedNodeRendersOncePerPass)
{
    auto source = boost::make_shared<SourceNode>(2, 44100.0, 1000);
    // Ten dependants of the source, merged pairwise up to one top.
    std::vector<SoundEffectPtr> layer;
    for (int i = 0; i < 10; ++i)
        layer.push_back(i % 2 ? SoundEffectPtr(boost::make_shared<CutNode>(source, Range{i, i + 10}))
                              : SoundEffectPtr(boost::make_shared<RepeatNode>(source, 500)));
    // Ten nodes become 5, 3, 2 and then 1. An odd node left at the end of a layer moves up
    // unchanged, so no dependant drops out of the graph.
    while (layer.size() > 1) {
        std::vector<SoundEffectPtr> next;
        for (size_t i = 0; i + 1 < layer.size(); i += 2)
            next.push_back(boost::make_shared<MixNode>(layer[i], layer[i + 1], Everywhere(2, {{0, 5}})));
        if (layer.size() % 2)
            next.push_back(layer.back());
        layer = next;
    }
    const SoundEffectPtr top = layer.front();

    // While something below still processes, every pass renders again, once.
    source->SetProcessing(MCEnsemble(2));
    // The source is reached through ten dependants, yet its build count rises by one per pass.
    // Data made while it is still processing is not kept, which is why the second call builds
    // again.
    SoundDataPtr first = top->MakeSoundData(false);
    EXPECT_EQ(source->Builds(), 1);
    SoundDataPtr second = top->MakeSoundData(true);
    EXPECT_EQ(source->Builds(), 2);
    // Both pointers are still held here, so the second result cannot have reused the first one's
    // address.
    EXPECT_NE(first, second);

    // A processed tree keeps its data: later passes render nothing.
    source->SetProcessed(true);
    SoundDataPtr kept = top->MakeSoundData(false);
    // Build three is the first after processing ended; nothing from the two earlier passes was
    // kept. From here on the same pointer must come back.
    EXPECT_EQ(source->Builds(), 3);
    EXPECT_EQ(top->MakeSoundData(false), kept);
    EXPECT_EQ(source->Builds(), 3);
    // The player's data is kept apart: built once, then kept too.
    SoundDataPtr keptForPlayer = top->MakePlayerSoundData();
    EXPECT_NE(keptForPlayer, kept);
    EXPECT_EQ(top->MakePlayerSoundData(), keptForPlayer);
    EXPECT_EQ(top->MakeSoundData(false), kept);
    EXPECT_EQ(source->Builds(), 4);

    // The data really is the top's: frame 0..4 come from the repeat, the rest
    // of the first 500 frames too.
    std::vector<float> frame(2);
    ASSERT_EQ(kept->GetSamples(frame.data(), 7, 1), 1);
    EXPECT_FLOAT_EQ(frame[1], Ramp(1, 7));
}

TEST(SoundEffect, TreeProcessedLatchesOnceEverythingBelowIsProcessed)
{
    auto source = boost::make_shared<SourceNode>(1, 44100.0, 100);
    source->SetProcessing(MCEnsemble(1));
    SoundEffectPtr top = source;
    for (int i = 0; i < 5; ++i)
        top = boost::make_shared<IDEffect>(top);
    // Asking while the source still runs must not store the negative answer, or the check after
    // SetProcessed(true) would fail.
    EXPECT_FALSE(top->TreeProcessed());
    source->SetProcessed(true);
    EXPECT_TRUE(top->TreeProcessed());
    source->SetProcessed(false); // the latch never opens again
    EXPECT_TRUE(top->TreeProcessed());
    // The source reports true although its own flag was just set back, so the node below has
    // latched as well.
    EXPECT_TRUE(source->TreeProcessed());
}

TEST(SoundEffect, PendingRangesPassThroughChain)
{
    auto source = boost::make_shared<SourceNode>(2, 44100.0, 1000);
    MCEnsemble pending(2);
    pending.Channel(0).Add({100, 200});
    pending.Channel(0).Add({500, 600});
    pending.Channel(1).Add({900, 950});
    source->SetProcessing(pending);

    // The cut takes out 400 frames. Of [100,200) the part [100,150) survives, and of [500,600) the
    // part [550,600), which moves to [150,200); the two now touch and join into one range.
    auto cut = boost::make_shared<CutNode>(source, Range{150, 550}); // [100,200) [500,600) -> [100,200)
    auto id = boost::make_shared<IDEffect>(cut);
    auto repeat = boost::make_shared<RepeatNode>(id, 300); // a second image 300 later
    auto other = boost::make_shared<SourceNode>(2, 44100.0, 1000);
    auto top = boost::make_shared<MixNode>(repeat, other, MCEnsemble(2));

    // Channel 0 ends with the cut's [100,200) and its image at [400,500). Channel 1 must be empty
    // at the top, although the cut itself still has a range there.
    MCEnsemble expected(2);
    expected.Channel(0).Add({100, 200});
    expected.Channel(0).Add({400, 500});
    EXPECT_EQ(top->PendingEnsemble(), expected) << top->PendingEnsemble();
    // On channel 1, [900,950) lies wholly behind the cut and moves down by 400.
    EXPECT_EQ(cut->PendingEnsemble().Channel(1).Ranges(), (std::vector<Range>{{500, 550}}));

    source->SetProcessed(true);
    // The pending ranges were already asked for above, so a stored answer has to give way once the
    // source is processed.
    EXPECT_EQ(top->PendingEnsemble(), MCEnsemble(2));

    auto lone = boost::make_shared<NullEffect>(2, 44100.0);
    EXPECT_TRUE(lone->TreeProcessed());
    EXPECT_EQ(lone->PendingEnsemble(), MCEnsemble(2));
}

TEST(SoundEffect, MarkersPassThroughChain)
{
    auto source = boost::make_shared<SourceNode>(1, 44100.0, 1000);
    // The three markers lie before, inside and behind the cut of [150,550): 50 stays, 160
    // disappears and 600 moves to 600 - 400 = 200.
    source->SetMarkers(Markers({{50, "a"}, {160, "cut away"}, {600, "c"}}, false));
    auto cut = boost::make_shared<CutNode>(source, Range{150, 550});
    auto top = boost::make_shared<IDEffect>(cut);
    EXPECT_EQ(Listed(top->GetMarkers()),
              (std::vector<std::pair<PN::SampleTime, std::string>>{{50, "a"}, {200, "c"}}));
    EXPECT_FALSE(top->MarkersChanged());

    // Computed markers come before added ones at one position; an added marker
    // equal to an inherited one is listed once; empty names are numbered.
    top->AddMarkers({{200, "b"}, {200, "c"}, {300, ""}, {310, ""}});
    EXPECT_EQ(Listed(top->GetMarkers()), (std::vector<std::pair<PN::SampleTime, std::string>>{
                                             {50, "a"}, {200, "c"}, {200, "b"}, {300, "Marker 1"}, {310, "Marker 2"}}));
    EXPECT_TRUE(top->MarkersChanged());

    // A node above sees them moved by its own edit.
    auto above = boost::make_shared<CutNode>(top, Range{0, 100});
    // The cut of [0,100) drops "a" and moves the rest down by 100. The two markers at one position
    // keep their order, and the generated names come through with their markers.
    EXPECT_EQ(Listed(above->GetMarkers()), (std::vector<std::pair<PN::SampleTime, std::string>>{
                                               {100, "c"}, {100, "b"}, {200, "Marker 1"}, {210, "Marker 2"}}));
}

TEST(SoundEffect, SetMarkersKeepsTheListAsGiven)
{
    auto source = boost::make_shared<SourceNode>(1, 44100.0, 1000);
    source->SetMarkers(Markers({{10, "x"}}, false));
    auto node = boost::make_shared<IDEffect>(source);

    node->SetMarkers(Markers({{10, "x"}}, false)); // equal to the inherited list
    EXPECT_FALSE(node->MarkersChanged());

    node->SetMarkers(Markers({{5, "y"}, {10, "x"}}, false));
    EXPECT_TRUE(node->MarkersChanged());
    node->AddMarkers({{20, "later"}});
    // A list that was set replaces the inherited one and is closed to later additions, so the
    // marker at 20 does not show up.
    EXPECT_EQ(Listed(node->GetMarkers()), (std::vector<std::pair<PN::SampleTime, std::string>>{{5, "y"}, {10, "x"}}));
}

TEST(SoundEffect, MarkersOverLiveNodeAreRecomputedUntilItHasProcessed)
{
    auto live = boost::make_shared<SourceNode>(1, 44100.0, 1000);
    live->SetProcessing(MCEnsemble(1));
    live->SetLiveMarkers({{10, "\"one"}});
    auto top = boost::make_shared<IDEffect>(live);
    // This first query matters: it stores a list of one marker, which the next query has to return
    // even though the live node has moved on.
    EXPECT_EQ(top->GetMarkers().Size(), 1);

    live->SetLiveMarkers({{10, "\"one"}, {20, "\"two"}});
    EXPECT_EQ(top->GetMarkers().Size(), 1); // not stale yet
    // Rebuilding the overview marks the stored markers stale. Since the live node is still
    // processing, later queries compute them again without another rebuild.
    top->BuildPreviewCache();
    EXPECT_EQ(top->GetMarkers().Size(), 2);
    live->SetLiveMarkers({{10, "\"one"}, {20, "\"two"}, {30, "\"three"}});
    EXPECT_EQ(top->GetMarkers().Size(), 3); // stays stale while processing

    live->SetProcessed(true);
    live->SetLiveMarkers({{10, "\"one"}, {20, "\"two"}, {30, "\"three"}, {40, "\"four"}});
    EXPECT_EQ(top->GetMarkers().Size(), 4); // one last time
    // The query after processing ended stored its four markers for good, so emptying the live list
    // no longer reaches the node above.
    live->SetLiveMarkers({});
    EXPECT_EQ(top->GetMarkers().Size(), 4);
}

TEST(SoundEffect, OverviewTreesAreBuiltOnceAndKeepTheChannelCount)
{
    auto source = boost::make_shared<SourceNode>(2, 44100.0, 3000);
    auto top = boost::make_shared<CutNode>(source, Range{1000, 2000});
    const MCCache trees = top->GetPreviewCache();
    ASSERT_EQ(trees.ChannelCount(), 2);
    EXPECT_EQ(trees[1]->FrameCount(), 2000);
    EXPECT_EQ(top->GetPreviewCache(), trees); // not rebuilt

    // A builder that answers with the wrong channel count is reported, and
    // the node keeps its own count.
    struct WrongTrees : IDEffect {
        using IDEffect::IDEffect;
        // Answers with five channels for a node that has two. The base reaches this override
        // through BuildPreviewCache.
        MCCache DoBuildPreviewCache() override { return MCCache(5, CacheNodePtr(new CacheNode(PN::SampleTime(7)))); }
    };
    auto wrong = boost::make_shared<WrongTrees>(source);
    AssertionCapture assertions;
    wrong->BuildPreviewCache();
    // The assertion text is compared word for word, so renaming either variable in the asserted
    // expression changes this result.
    EXPECT_EQ(assertions.Expressions(), (std::vector<std::string>{"cache_.ChannelCount() == newCache.ChannelCount()"}));
    EXPECT_EQ(wrong->ChannelCount(), 2);
    EXPECT_EQ(wrong->GetPreviewCache().ChannelCount(), 2);
}

TEST(SoundEffect, NodeWithoutChannelsHasNoTrees)
{
    auto empty = boost::make_shared<NullEffect>(0, 44100.0);
    EXPECT_EQ(empty->GetPreviewCache().ChannelCount(), 0);
    EXPECT_TRUE(empty->GetMarkers().Empty());
}

TEST(SoundEffect, ImportedFormatTravelsUpFromTheFirstDependency)
{
    auto source = boost::make_shared<NullEffect>(2, 44100.0);
    EXPECT_FALSE(source->HasImportedFormat());
    EXPECT_EQ(source->ImportedFormat().bitDepth, 16);
    ImportedFormat format(24, 0);
    format.metadata.SetTitle("Take 3");
    source->SetImportedFormat(format);
    auto top = boost::make_shared<IDEffect>(boost::make_shared<IDEffect>(source));
    EXPECT_TRUE(top->HasImportedFormat());
    // HasImportedFormat looks down the chain, while FormatSetOnNode asks about this node alone.
    EXPECT_FALSE(top->FormatSetOnNode());
    EXPECT_EQ(top->ImportedFormat().bitDepth, 24);
    EXPECT_EQ(top->ImportedFormat().metadata.Title(), "Take 3");
}

TEST(SoundEffect, MillionNodeChainIsReleasedOnA512KiBStack)
{
    // Built here; released on a thread whose whole stack is 512 KiB, where one
    // destructor frame per node would overflow after a few thousand nodes.
    SoundEffectPtr top = boost::make_shared<NullEffect>(1, 44100.0);
    boost::weak_ptr<SoundEffect> bottom = top;
    for (int i = 0; i < 1000000; ++i)
        top = boost::make_shared<IDEffect>(top);
    EXPECT_TRUE(top->TreeProcessed()); // the walks do not recurse either
    // The lambda captures top by reference, so the last owner goes away on the small stack. A copy
    // would leave the chain alive and release it later on the normal one.
    RunWithStack(512 * 1024, [&top] { top.reset(); });
    EXPECT_FALSE(top);
    EXPECT_TRUE(bottom.expired());
}

TEST(SoundEffect, WideSharedGraphIsReleasedOnASmallStack)
{
    // Ladders of diamonds: every level shares both nodes of the level below.
    SoundEffectPtr left = boost::make_shared<NullEffect>(1, 44100.0);
    SoundEffectPtr right = left;
    boost::weak_ptr<SoundEffect> bottom = left;
    for (int i = 0; i < 100000; ++i) {
        SoundEffectPtr l = boost::make_shared<MixNode>(left, right, MCEnsemble(1));
        // The right node must be built from the old left one, so the new left waits in l until
        // both mixes exist.
        right = boost::make_shared<MixNode>(right, left, MCEnsemble(1));
        left = l;
    }
    RunWithStack(512 * 1024, [&] {
        // Resetting left frees just the topmost left mix, because the level below is still owned
        // by right. The long release starts with the second reset.
        left.reset();
        right.reset();
    });
    EXPECT_TRUE(bottom.expired());
}

TEST(SoundEffect, LongUnfinishedHistoryAnswersOnASmallStack)
{
    // A history of 200,000 edits over a node still processing: pending ranges
    // and markers are computed once per node, without recursion.
    auto bottom = boost::make_shared<SourceNode>(1, 44100.0, 100);
    bottom->SetProcessing(Everywhere(1, {{0, 10}}));
    bottom->SetMarkers(Markers({{5, "here"}}, false));
    SoundEffectPtr top = bottom;
    for (int i = 0; i < 200000; ++i)
        top = boost::make_shared<IDEffect>(top);
    RunWithStack(512 * 1024, [&] {
        EXPECT_FALSE(top->TreeProcessed());
        EXPECT_EQ(top->PendingEnsemble(), Everywhere(1, {{0, 10}}));
        // ASSERT_EQ leaves only the lambda on failure; top would then be released later, outside
        // the small stack.
        ASSERT_EQ(top->GetMarkers().Size(), 1);
        EXPECT_EQ(top->GetMarkers().At(0).Name(), "here");
        bottom->SetProcessed(true);
        EXPECT_EQ(top->PendingEnsemble(), MCEnsemble(1));
        EXPECT_TRUE(top->TreeProcessed());
        // The test still holds bottom, so the nodes above it go and the source stays.
        top.reset();
    });
}
