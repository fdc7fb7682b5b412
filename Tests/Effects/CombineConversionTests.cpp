// Structural edits rewritten into combine nodes and combine nodes merged: the
// rewritten graph renders what the edits did, stays shallow, and keeps the
// markers and formats that the edits had.

#include "EffectStack/NullEffect.h"
#include "Effects/AmplifyEffect.h"
#include "Effects/ChannelExtractorEffect.h"
#include "Effects/CombineConversion.h"
#include "Effects/CombineEffect.h"
#include "Effects/SilenceEffect.h"
#include "Effects/ScramblingEffect.h"
#include "Effects/SoundMergingEffect.h"
#include "Effects/support/EffectsTesting.h"
#include "MetaData/ImportedFormat.h"
#include "MetaData/Markers.h"
#include "SoundFile/Scrambler.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <random>
#include <set>

using namespace PN;
using namespace PN::Testing;

namespace {

// Builds graphs of structural edits, passes them through ConvertToCombineEffect or
// CollapseCombineEffects, and compares the result with the graph before it, with fixed piece lists
// or with plain vectors. A piece is written as dependency, dependency channel, source position,
// destination position and length. Sources count upwards from a base, with channel 1 offset by
// 100000, so a sample's value tells which frame and channel it came from. The random test feeds
// each converted document into the next edit and at the end walks the graph that is left.
boost::shared_ptr<SamplesNode> Source(PN::SampleTime frames, float base, int channels = 2)
{
    std::vector<std::vector<float>> samples;
    for (int c = 0; c < channels; ++c)
        samples.push_back(Counting(size_t(frames), base + 100000.0f * float(c)));
    return boost::make_shared<SamplesNode>(8000, samples);
}

// Selects the same frames on both channels of a stereo node. The end is exclusive.
MCEnsemble Both(PN::SampleTime begin, PN::SampleTime end)
{
    return MCEnsemble(2, Ensemble::FromRanges({Range{begin, end}}));
}

// Returns the node as a combine node. For another kind it records a failure and returns a shared
// node without channels, so that the caller does not go through a null pointer. The reference
// points into the node itself, so the caller has to keep that node alive.
const CombineEffect& AsCombine(const SoundEffectPtr& node)
{
    auto* combine = dynamic_cast<const CombineEffect*>(node.get());
    EXPECT_TRUE(combine);
    static const CombineEffect none(std::vector<PN::SampleTime>{}, 0, 8000);
    return combine ? *combine : none;
}

TEST(CombineConversion, NodesLeftAsTheyAre)
{
    auto source = Source(1000, 0);
    ImportedFormat movie(16, 0);
    movie.isMovie = true;
    auto film = Source(1000, 0);
    film->SetImportedFormat(movie);
    // Converted once here, so that the last case hands the function a node that already is a
    // combine node.
    const SoundEffectPtr converted = ConvertToCombineEffect(boost::make_shared<ChannelExtractorEffect>(source, std::vector<int>{1, 0}));

    struct Case {
        const char* name;
        SoundEffectPtr node;
    } cases[] = {
        {"gain node", boost::make_shared<AmplifyEffect>(source, 0.5)},
        {"source", source},
        {"silence-sel in a movie", boost::make_shared<SilenceSelEffect>(film, Both(10, 20))},
        {"already converted", converted},
    };
    // These are pointer comparisons: the very same node has to come back, and an equal copy would
    // fail.
    for (const Case& c : cases)
        EXPECT_EQ(ConvertToCombineEffect(c.node), c.node) << c.name;
}

TEST(CombineConversion, SilencedRangesBecomeGapsAndKeepTheirMarkers)
{
    auto source = Source(1000, 1);
    source->AddMarkers({Marker(50, "in silence"), Marker(500, "kept")});
    // A scrambling of one range over the whole sound changes no sample. Converting it puts a
    // combine node under the silence node, which the second conversion then has to merge.
    const SoundEffectPtr whole = ConvertToCombineEffect(boost::make_shared<ScramblingEffect>(source, Scrambling(Range{0, 1000})));
    auto silenced = boost::make_shared<SilenceSelEffect>(whole, Both(40, 60));
    const SoundEffectPtr node = ConvertToCombineEffect(silenced);

    const CombineEffect& combine = AsCombine(node);
    // The dependency is the source and not `whole`, so the two levels have become one.
    ASSERT_EQ(node->Dependencies(), std::vector<SoundEffectPtr>{source});
    // Silencing 40-60 splits the one piece of 1000 frames in two: 40 frames from 0, and 1000 - 60
    // = 940 frames from 60. Both keep their positions, and the 20 frames between them belong to no
    // piece.
    EXPECT_EQ(combine.GetCombinations()[0], (std::vector<Combination>{{0, 0, 0, 0, 40}, {0, 0, 60, 60, 940}}));
    EXPECT_EQ(Render(node), Render(silenced));
    // No piece covers the marker at 50 any more, yet it has to survive, as silencing does not move
    // or remove frames.
    EXPECT_EQ(node->GetMarkers(), source->GetMarkers());
}

TEST(CombineConversion, MergingPlainSourcesAtEitherEnd)
{
    auto a = Source(300, 1);
    auto b = Source(200, 5000);
    // Inserting at either end leaves `a` whole, so two pieces are expected and none of length
    // zero. At 120 `a` is split: 120 frames, then the 200 of `b`, then the other 300 - 120 = 180
    // frames at 120 + 200 = 320.
    struct Case {
        PN::SampleTime position;
        std::vector<Combination> channel1;
    } cases[] = {
        {0, {{1, 1, 0, 0, 200}, {0, 1, 0, 200, 300}}},
        {300, {{0, 1, 0, 0, 300}, {1, 1, 0, 300, 200}}},
        {120, {{0, 1, 0, 0, 120}, {1, 1, 0, 120, 200}, {0, 1, 120, 320, 180}}},
    };
    for (const Case& c : cases) {
        auto merged = boost::make_shared<SoundMergingEffect>(a, b, c.position);
        const SoundEffectPtr node = ConvertToCombineEffect(merged);
        // The order of the dependencies stays a, b even when `b` plays first, so dependency 1 in
        // the lists above is `b` in each case.
        ASSERT_EQ(node->Dependencies(), (std::vector<SoundEffectPtr>{a, b})) << c.position;
        EXPECT_EQ(AsCombine(node).GetCombinations()[1], c.channel1) << c.position;
        EXPECT_EQ(Render(node), Render(merged)) << c.position;
        EXPECT_EQ(NodeFrameCounts(node), (std::vector<PN::SampleTime>{500, 500})) << c.position;
    }
}

// `count` one-frame pieces of `source`'s channels, every other frame.
SoundEffectPtr Sparse(const SoundEffectPtr& source, int count)
{
    // The pieces touch neither in the source nor in the result, so no two of them can be joined
    // into a longer one. The node holds 2 * count pieces over both channels, and its odd frames
    // are silent.
    Combinations pieces(2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < count; ++i)
            pieces[size_t(c)].push_back({0, c, 2 * i, 2 * i, 1});
    return boost::make_shared<CombineEffect>(std::vector<SoundEffectPtr>{source}, pieces,
                                             std::vector<PN::SampleTime>(2, 2 * count), 2);
}

// `count` pieces of one frame each from the start of `inner`.
SoundEffectPtr Over(const SoundEffectPtr& inner, int count)
{
    // Frame i of `inner` goes to frame 2 * i. Over a Sparse node the odd i read silence, so only
    // about half of these pieces carry sound. `count` must not exceed the length of `inner`, which
    // for Sparse is twice its own count.
    Combinations pieces(2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < count; ++i)
            pieces[size_t(c)].push_back({0, c, i, 2 * i, 1});
    return boost::make_shared<CombineEffect>(std::vector<SoundEffectPtr>{inner}, pieces,
                                             std::vector<PN::SampleTime>(2, 2 * count), 2);
}

TEST(CombineConversion, SmallCombineNodesAreMergedLargeOnesStay)
{
    auto source = Source(1000, 1);
    // The table counts pieces per channel, while the limit concerns both channels together. An
    // inner node is merged when its total is no more than the larger of 8 and the outer total: 6
    // under 10 is merged, 40 under 10 stays, 40 under 50 is merged.
    struct Case {
        const char* name;
        int inner; // pieces per channel
        int outer;
        bool merged;
    } cases[] = {
        {"inner of 3 pieces", 3, 5, true},
        {"inner of 40 under 10", 20, 5, false},
        {"inner of 40 under 50", 20, 25, true},
    };
    for (const Case& c : cases) {
        const SoundEffectPtr inner = Sparse(source, c.inner);
        const SoundEffectPtr outer = Over(inner, c.outer);
        const SoundEffectPtr node = CollapseCombineEffects(outer);
        // After a merge the node reads the source directly; otherwise the inner node is still its
        // dependency, by pointer.
        EXPECT_EQ(node->Dependencies(), std::vector<SoundEffectPtr>{c.merged ? SoundEffectPtr(source) : inner}) << c.name;
        EXPECT_EQ(Render(node), Render(outer)) << c.name;
        EXPECT_EQ(node->FrameRate(), 8000) << c.name;
    }
}

TEST(CombineConversion, AllSilenceLeavesOneNullNode)
{
    ImportedFormat format(24, 0);
    format.metadata.SetTitle("quiet");
    auto silence = boost::make_shared<SilenceEffect>(2, 8000, 700);
    silence->SetImportedFormat(format);
    // Keeping frames 100-400 of 700 silent ones leaves 300 frames and nothing to play.
    const SoundEffectPtr node = ConvertToCombineEffect(boost::make_shared<ScramblingEffect>(silence, Scrambling(Range{100, 400})));
    // No piece refers to this dependency, but it is there all the same: a NullEffect takes the
    // place of the SilenceEffect. Channel count, frame rate and title must still be the ones of
    // the silence node.
    ASSERT_EQ(node->Dependencies().size(), 1u);
    EXPECT_TRUE(dynamic_cast<const NullEffect*>(node->Dependency().get()));
    EXPECT_EQ(node->ChannelCount(), 2);
    EXPECT_EQ(node->FrameRate(), 8000);
    EXPECT_EQ(AsCombine(node).FrameCounts(), (std::vector<PN::SampleTime>{300, 300}));
    EXPECT_EQ(AsCombine(node).CombinationCount(), 0);
    EXPECT_EQ(node->ImportedFormat().metadata.Title(), "quiet");
}

// The model: one vector per channel, every channel as long as the others.
using Model = std::vector<std::vector<float>>;

// Returns a copy of the model without frames b to e, e exclusive. It needs 0 <= b <= e <= length;
// with b equal to e nothing is removed.
Model Cut(const Model& m, PN::SampleTime b, PN::SampleTime e)
{
    Model out = m;
    for (auto& ch : out)
        ch.erase(ch.begin() + b, ch.begin() + e);
    return out;
}

TEST(CombineConversion, RandomEditsMatchAPlainModelAndStayFlat)
{
    // The fixed seed makes a failing edit come back on the next run. The distribution's results
    // may differ between standard libraries, so another platform can see other edits.
    std::mt19937 random(20261217);
    // The two sources share no sample value and contain no zero: 1-3000 and 100001-103000 here,
    // 700000-700499 and 800000-800499 in the other. A frame from the wrong place or a wrong gap
    // therefore shows up in the comparison. Floats hold all these whole numbers exactly.
    auto source = Source(3000, 1);
    auto other = Source(500, 700000);
    const std::set<const SoundEffect*> sources{source.get(), other.get()};
    SoundEffectPtr doc = ConvertToCombineEffect(boost::make_shared<ScramblingEffect>(source, Scrambling(Range{0, 3000})));
    Model model = source->Channels();
    // Both bounds are included, so b and e below can equal n, the end of the document, and can
    // equal each other.
    auto pick = [&](PN::SampleTime low, PN::SampleTime high) {
        return std::uniform_int_distribution<PN::SampleTime>(low, high)(random);
    };
    for (int edit = 0; edit < 200; ++edit) {
        const PN::SampleTime n = PN::SampleTime(model[0].size());
        PN::SampleTime b = pick(0, n), e = pick(0, n);
        if (b > e)
            std::swap(b, e);
        SoundEffectPtr node;
        std::string what;
        // Under 200 frames the only edit is a paste, which cannot shorten the document.
        switch (n < 200 ? 1 : pick(0, 5)) {
        case 0: // delete a range
            // A range longer than half the document is cut down to a quarter of it, so one delete
            // removes at most half and the document never becomes empty.
            if (e - b > n / 2)
                e = b + n / 4;
            // A delete is written as the two ranges that stay. Either of them can be empty, when b
            // is 0 or e is n.
            node = boost::make_shared<ScramblingEffect>(doc, Scrambling(Ensemble::FromRanges({{0, b}, {e, n}})));
            model = Cut(model, b, e);
            what = "delete";
            break;
        case 1: { // paste a copy of a range of the document
            e = std::min(e, b + 300);
            // The copy is converted on its own first, so the merge below joins two nodes that both
            // go back to the same document.
            const SoundEffectPtr copy = ConvertToCombineEffect(boost::make_shared<ScramblingEffect>(doc, Scrambling(Range{b, e})));
            const PN::SampleTime at = pick(0, n);
            node = boost::make_shared<SoundMergingEffect>(doc, copy, at);
            for (auto& ch : model) {
                // The range is copied out before the insert: a vector must not be given iterators
                // into itself to insert from, as the insertion moves its elements.
                const std::vector<float> piece(ch.begin() + b, ch.begin() + e);
                ch.insert(ch.begin() + at, piece.begin(), piece.end());
            }
            what = "paste";
            break;
        }
        case 2: { // insert the other sound
            node = boost::make_shared<SoundMergingEffect>(doc, other, b);
            for (size_t c = 0; c < model.size(); ++c)
                model[c].insert(model[c].begin() + b, other->Channels()[c].begin(), other->Channels()[c].end());
            what = "insert";
            break;
        }
        case 3: // silence a range
            node = boost::make_shared<SilenceSelEffect>(doc, Both(b, e));
            for (auto& ch : model)
                std::fill(ch.begin() + b, ch.begin() + e, 0.0f);
            what = "silence";
            break;
        case 4: { // insert silence
            const PN::SampleTime length = pick(1, 100);
            node = boost::make_shared<SoundMergingEffect>(doc, boost::make_shared<SilenceEffect>(2, 8000, length), b);
            for (auto& ch : model)
                ch.insert(ch.begin() + b, size_t(length), 0.0f);
            what = "insert silence";
            break;
        }
        default: // swap the channels
            node = boost::make_shared<ChannelExtractorEffect>(doc, std::vector<int>{1, 0});
            std::swap(model[0], model[1]);
            what = "swap";
            break;
        }
        // Converting after each edit means that the next one builds on a combine node, so merging
        // is tested on the results of earlier merges.
        doc = ConvertToCombineEffect(node);
        ASSERT_TRUE(dynamic_cast<const CombineEffect*>(doc.get())) << "edit " << edit << " " << what;
        // The samples are compared after edits 19, 39 and so on up to 199. A mismatch can thus
        // come from any of the last twenty edits, while the message names just the last one.
        if (edit % 20 == 19 || edit == 199) {
            ASSERT_EQ(Render(doc), model) << "edit " << edit << " " << what;
        }
    }

    // Only combine nodes stand between the document and its sources: every
    // structural node made on the way has gone from the graph. Large histories
    // stay dependencies of small edits, so a few of them stand one over the other.
    std::vector<SoundEffectPtr> stack{doc};
    // Pasting makes nodes share dependencies. The set keeps the walk from visiting a node twice.
    std::set<const SoundEffect*> reached;
    while (!stack.empty()) {
        const SoundEffectPtr node = stack.back();
        stack.pop_back();
        // The insertion comes first, so the sources are counted in `reached` too, and the walk
        // stops at them.
        if (!reached.insert(node.get()).second || sources.count(node.get()))
            continue;
        ASSERT_TRUE(dynamic_cast<const CombineEffect*>(node.get())) << typeid(*node).name();
        // What is left cannot be merged further: every combine node below a
        // combine node holds more pieces than the limit of the one above.
        for (const SoundEffectPtr& dependency : node->Dependencies()) {
            if (dynamic_cast<const CombineEffect*>(dependency.get())) {
                // A node with 5 pieces may stand only over combine nodes with more than 8, and one
                // with 30 only over those with more than 30. A smaller node below should have been
                // merged.
                EXPECT_GT(CombinationCount(dependency), std::max(8, CombinationCount(node)));
            }
        }
        for (const SoundEffectPtr& dependency : node->Dependencies())
            stack.push_back(dependency);
    }
    // The sources were put into the set as well, so they are taken off before the combine nodes
    // are counted.
    EXPECT_LE(reached.size() - sources.size(), 12u) << "combine nodes left in the graph";
}

} // namespace
