// The edit history: adding, replacing, undoing and redoing, what the
// processor's deliveries leave for the owner, copying and walking a history.
// The nodes here need no background work.

#include "EffectStack/EffectStack.h"
#include "EffectStack/NullEffect.h"
#include "EffectStack/support/GraphTesting.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <map>
#include <stdexcept>

using namespace PN;
using namespace PN::Testing;

namespace {

// A node whose overview cannot be built.
class BrokenNode : public SoundEffect {
public:
    explicit BrokenNode(const SoundEffectPtr& dependency) : SoundEffect(dependency, -1, -1) {}

protected:
    // Rendering passes straight through to the dependency, so the overview below is the one thing
    // about this node that fails.
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override
    {
        return Dependency()->BuildSoundData(built, player);
    }
    // Throws the exact type that the test expects to come out of AddEffect unchanged.
    MCCache DoBuildPreviewCache() override { throw std::runtime_error("no overview"); }
};

// Gives each of the channels the same range, so an expected update can be compared as one whole
// value.
MCEnsemble OneStackRange(int channels, PN::SampleTime begin, PN::SampleTime end)
{
    return MCEnsemble(channels, Ensemble::FromRanges({Range{begin, end}}));
}

} // namespace

TEST(EffectStack, ANewStackHoldsOnlyAnEmptyNode)
{
    EffectStack stack;
    EXPECT_FALSE(stack.CanUndo());
    EXPECT_FALSE(stack.CanRedo());
    EXPECT_EQ(stack.UndoSteps(), 0);
    EXPECT_EQ(stack.RedoSteps(), 0);
    SoundEffectPtr initial = stack.CurrentEffect();
    EXPECT_TRUE(dynamic_cast<NullEffect*>(initial.get()));
    // A stack built without arguments starts from a stereo node at 44100 frames a second with no
    // frames in it.
    EXPECT_EQ(initial->ChannelCount(), 2);
    EXPECT_EQ(initial->FrameRate(), 44100.0);
    EXPECT_EQ(stack.CurrentSoundData()->MaxFrameCount(), 0);
    EXPECT_EQ(stack.PreviewCache().ChannelCount(), 2);
    EXPECT_FALSE(stack.IsProcessorBusy());
}

TEST(EffectStack, UndoAndRedoFollowTheHistory)
{
    EffectStack stack;
    std::map<char, SoundEffectPtr> nodes;
    nodes['0'] = stack.CurrentEffect();
    // Each node gets a length of its own, from 165 frames for 'A' to 168 for 'D', because the
    // character code is added to 100.
    for (char name : std::string("ABCD"))
        nodes[name] = boost::make_shared<SourceNode>(2, 48000, 100 + name);

    // Each step, then the current node and the undo and redo counts after it.
    struct Step {
        // The node's letter is read by position: index 4 after "add " and index 8 after "replace
        // ".
        const char* op; // "add X", "replace X", "undo", "redo"
        // '0' stands for the node the stack was created with.
        char current;
        int undo, redo;
    } steps[] = {
        {"add A", 'A', 1, 0},     {"add B", 'B', 2, 0},     {"undo", 'A', 1, 1},  {"add C", 'C', 2, 0},
        {"redo", 'C', 2, 0},      {"undo", 'A', 1, 1},      {"undo", '0', 0, 2},  {"undo", '0', 0, 2},
        {"redo", 'A', 1, 1},      {"replace D", 'D', 1, 1}, {"redo", 'C', 2, 0},  {"undo", 'D', 1, 1},
    };
    // The steps build on one another, so their order matters. Adding C after an undo discards B:
    // the counts become 2 and 0, and the redo that follows changes nothing. An undo at the initial
    // node is also without effect. Replacing A by D keeps the undo count at 1 and leaves C in the
    // redo list, so the next redo shows C again, now above D.
    for (const Step& s : steps) {
        const std::string op = s.op;
        // A search that may only match at position 0 is a test for a prefix.
        if (op.rfind("add ", 0) == 0)
            stack.AddEffect(nodes[op[4]]);
        else if (op.rfind("replace ", 0) == 0)
            stack.AddEffect(nodes[op[8]], true);
        else if (op == "undo")
            stack.Undo();
        else
            stack.Redo();
        EXPECT_EQ(stack.CurrentEffect(), nodes[s.current]) << op;
        EXPECT_EQ(stack.UndoSteps(), s.undo) << op;
        EXPECT_EQ(stack.RedoSteps(), s.redo) << op;
        EXPECT_EQ(stack.CanUndo(), s.undo > 0) << op;
        EXPECT_EQ(stack.CanRedo(), s.redo > 0) << op;
        // The shown trees must follow the current node after each step, also after the undo and
        // redo that had nowhere to go.
        EXPECT_EQ(stack.PreviewCache(), stack.CurrentEffect()->GetPreviewCache()) << op;
    }
}

TEST(EffectStack, ANodeThatCannotBeShownLeavesTheStackAsItWas)
{
    EffectStack stack;
    auto a = boost::make_shared<SourceNode>(2, 48000, 100);
    auto b = boost::make_shared<SourceNode>(2, 48000, 200);
    stack.AddEffect(a);
    stack.AddEffect(b);
    // Leaves b in the redo list, so that a failed add which had already dropped the redo list
    // would show in the count below.
    stack.Undo();
    // The overview is needed before the history changes: the exception must leave both the current
    // node and the redo list untouched.
    EXPECT_THROW(stack.AddEffect(boost::make_shared<BrokenNode>(a)), std::runtime_error);
    EXPECT_EQ(stack.CurrentEffect(), a);
    EXPECT_EQ(stack.RedoSteps(), 1);
}

TEST(EffectStack, DeliveriesGatherUntilTheOwnerTakesThem)
{
    EffectStack stack;
    auto a = boost::make_shared<SourceNode>(2, 48000, 1000);
    stack.AddEffect(a);
    int calls = 0;
    SoundEffectPtr announced;
    stack.SetUpdateCallback([&](const SoundEffectPtr& node) {
        ++calls;
        announced = node;
    });
    // These two nodes serve only to make two distinct sets of trees. The stack is told that they
    // come from a, and takes them as given.
    const MCCache first = boost::make_shared<SourceNode>(2, 48000, 10)->GetPreviewCache();
    const MCCache second = boost::make_shared<SourceNode>(2, 48000, 20)->GetPreviewCache();
    const MCCache shownBefore = stack.PreviewCache();
    // The test plays the processor's part here and calls the delivery method directly, so the
    // callback runs twice, once per delivery.
    stack.CachesUpdated(first, OneStackRange(2, 0, 100), a);
    stack.CachesUpdated(second, OneStackRange(2, 50, 300), a);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(announced, a);
    EXPECT_EQ(stack.PreviewCache(), shownBefore) << "the shown trees change only when taken";
    // The ranges 0 to 100 and 50 to 300 overlap and come back joined as 0 to 300. Taking them also
    // brings in the latest delivered trees, which are those of the second delivery.
    EXPECT_EQ(stack.TakeUpdates(), OneStackRange(2, 0, 300));
    EXPECT_EQ(stack.PreviewCache(), second);
    // Taking empties what was gathered, so a second take gives two channels without ranges.
    EXPECT_EQ(stack.TakeUpdates(), MCEnsemble(2));

    // Undo drops what was gathered and shows the older node.
    stack.CachesUpdated(first, OneStackRange(2, 0, 100), a);
    stack.Undo();
    EXPECT_EQ(stack.CurrentEffect()->GetPreviewCache(), stack.PreviewCache());
    EXPECT_EQ(stack.TakeUpdates(), MCEnsemble(2));
}

TEST(EffectStack, CopyingAHistorySharesItsNodes)
{
    EffectStack stack, other;
    auto a = boost::make_shared<SourceNode>(2, 48000, 100);
    auto b = boost::make_shared<SourceNode>(2, 48000, 200);
    other.AddEffect(a);
    other.AddEffect(b);
    // Stepping back before the copy leaves one node on each side of the current one, so both the
    // undo and the redo list have something to copy.
    other.Undo();
    stack.CopyHistoryFrom(other);
    EXPECT_EQ(stack.CurrentEffect(), a);
    EXPECT_EQ(stack.UndoSteps(), 1);
    EXPECT_EQ(stack.RedoSteps(), 1);
    stack.Redo();
    EXPECT_EQ(stack.CurrentEffect(), b);
    // The nodes are shared but the position is not: the redo in one stack leaves the other where
    // it was.
    EXPECT_EQ(other.CurrentEffect(), a);

    // Copying from itself copies nothing but still refreshes.
    stack.CachesUpdated(b->GetPreviewCache(), OneStackRange(2, 0, 10), b);
    // The delivery just before leaves a pending range of 0 to 10. The copy onto itself must keep
    // both undo steps and yet drop that range, which the empty take below shows.
    stack.CopyHistoryFrom(stack);
    EXPECT_EQ(stack.UndoSteps(), 2);
    EXPECT_EQ(stack.TakeUpdates(), MCEnsemble(2));
}

TEST(EffectStack, EveryReachableNodeIsVisitedOnce)
{
    EffectStack stack;
    auto base = boost::make_shared<SourceNode>(2, 48000, 100);
    // Both cuts stand on the same base, so the base can be reached along two paths.
    auto left = boost::make_shared<CutNode>(base, Range{0, 10});
    auto right = boost::make_shared<CutNode>(base, Range{10, 20});
    auto top = boost::make_shared<MixNode>(left, right, MCEnsemble(2));
    stack.AddEffect(left);
    stack.AddEffect(top);
    stack.AddEffect(right);
    stack.Undo(); // right is in both the redo list and below top
    // Counts by address, so two visits to one node show as a 2 even when they come from different
    // places in the history.
    std::map<const SoundEffect*, int> visits;
    stack.ForEachEffect([&](const SoundEffectPtr& node) { ++visits[node.get()]; });
    EXPECT_EQ(visits.size(), 5u); // the initial node, base, left, right and top
    for (const auto& [node, count] : visits)
        EXPECT_EQ(count, 1);
    // The base was never added to the stack itself. It is found only by following the dependencies
    // of the added nodes.
    EXPECT_EQ(visits.count(base.get()), 1u);
}
