/*
 * Lays the result out as the first node's head, the second node, then the rest of the first, and
 * keeps samples, preview trees, ranges and positions to that one layout. Both constructors put the
 * pair through the same MergeProblem test and differ in the exception they throw. Dependency 0 is
 * the receiving sound and dependency 1 the inserted one, and the transforms branch on that index.
 * Lengths are taken per channel, so channels of unequal length may shift by different amounts.
 */
#include "Effects/SoundMergingEffect.h"

#include "EffectStack/SoundInterleaver.h"
#include "Effects/CombineConversion.h"
#include "Effects/SavedNodeChecks.h"
#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <stdexcept>
#include <string>

namespace PN {
namespace {

// Why the second node cannot go into the first at `position`, or "".
std::string MergeProblem(const SoundEffectPtr& first, const SoundEffectPtr& second, SampleTime position)
{
    if (first->ChannelCount() != second->ChannelCount())
        return "a sound of " + std::to_string(second->ChannelCount()) + " channels cannot go into one of " +
               std::to_string(first->ChannelCount());
    if (first->FrameRate() != second->FrameRate())
        return "the sounds have different frame rates";
    // The position must fit every channel, so the shortest sets the limit: with channels of 100
    // and 80 frames, 80 is accepted (an append on the second) and 81 is refused.
    for (SampleTime frames : NodeFrameCounts(first))
        if (position < 0 || position > frames)
            return "position " + std::to_string(position) + " lies outside a channel of " + std::to_string(frames) +
                   " frames";
    return {};
}

// Runs while the base-class arguments are built, so a null node is refused before the constructor
// body dereferences it.
const SoundEffectPtr& Checked(const SoundEffectPtr& node)
{
    if (!node)
        throw std::invalid_argument("Merging needs two sounds.");
    return node;
}

} // namespace

SoundMergingEffect::SoundMergingEffect(const SoundEffectPtr& first, const SoundEffectPtr& second,
                                       SampleTime position)
    : SoundEffect(std::vector<SoundEffectPtr>{Checked(first), Checked(second)}, -1, -1), position_(position)
{
    PN_ASSERT(first->ChannelCount() == second->ChannelCount())
        .Value("dep->ChannelCount()", first->ChannelCount())
        .Value("other->ChannelCount()", second->ChannelCount());
    const std::string problem = MergeProblem(first, second, position);
    if (!problem.empty())
        throw std::invalid_argument("The sounds cannot be merged: " + problem + ".");
}

SoundMergingEffect::SoundMergingEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
    // Checked first because the lines below index both dependencies, which a shorter list would
    // not allow.
    CheckDependencyCount(dependencies, 2, "merging");
    CheckSameShape(*this, *dependencies.front(), "merging");
    value.Member("merge-pos").Get(position_);
    const std::string problem = MergeProblem(dependencies[0], dependencies[1], position_);
    if (!problem.empty())
        throw std::runtime_error("A saved merging edit cannot be read: " + problem + ".");
}

SoundMergingEffect::~SoundMergingEffect() = default;

// A channel outside the second node counts as 0 frames, which makes the dependency 0 mapping an
// identity there.
SampleTime SoundMergingEffect::SecondLength(int channel) const
{
    const std::vector<SampleTime> counts = NodeFrameCounts(Dependencies()[1]);
    return channel >= 0 && size_t(channel) < counts.size() ? counts[size_t(channel)] : 0;
}

SoundDataPtr SoundMergingEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    SoundDataPtr first = Dependencies()[0]->BuildSoundData(built, player);
    SoundDataPtr second = Dependencies()[1]->BuildSoundData(built, player);
    MCEnsemble area(ChannelCount());
    // Each channel gets its own range: 30 inserted frames at position 100 give [100, 130). An
    // empty channel adds none.
    for (int c = 0; c < ChannelCount(); ++c)
        if (second->FrameCount(c) > 0)
            area.Channel(c).Add(Range{position_, position_ + second->FrameCount(c)});
    return std::make_shared<SoundInterleaver>(first, second, area, false, 0, false);
}

MCCache SoundMergingEffect::DoBuildPreviewCache()
{
    MCCache trees = Dependencies()[0]->GetPreviewCache();
    const MCCache inserted = Dependencies()[1]->GetPreviewCache();
    // A channel keeps the first node's tree as it is when either tree is missing, the inserted one
    // is empty, or the position lies past the tree's end.
    for (int c = 0; c < trees.ChannelCount() && c < inserted.ChannelCount(); ++c)
        if (trees[c] && inserted[c] && inserted[c]->FrameCount() > 0 && position_ <= trees[c]->FrameCount())
            trees[c] = trees[c]->Insert(trees[c], position_, inserted[c]);
    return trees;
}

MCEnsemble SoundMergingEffect::DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool) const
{
    MCEnsemble result(ens.ChannelCount());
    for (int c = 0; c < ens.ChannelCount(); ++c) {
        const SampleTime length = SecondLength(c);
        Ensemble& out = result.Channel(c);
        // With position 100 and length 30, [90, 120) maps forward to [90, 100) and [130, 150), and
        // those two map back to [90, 120).
        if (dep == 0) {
            Ensemble head = ens.Channel(c);
            head.IntersectRange(Range{0, position_});
            Ensemble tail = ens.Channel(c);
            Ensemble before;
            // Going back, the inserted stretch is removed along with the head, since it has no
            // counterpart in the first node.
            before.Add(Range{0, forward ? position_ : position_ + length});
            tail.RemoveEnsemble(before);
            tail.Offset(forward ? length : -length);
            out = head;
            out.AddEnsemble(tail);
        } else {
            out = ens.Channel(c);
            out.Offset(forward ? position_ : -position_);
            // Parts that fell on the first node's frames are cut off: for position 100 and length
            // 30, [90, 110) shifts to [-10, 10) and leaves [0, 10).
            if (!forward)
                out.IntersectRange(Range{0, length});
        }
    }
    return result;
}

// Returns false when the position has no counterpart on the other side; pos is then set to the
// nearest edge.
bool SoundMergingEffect::DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const
{
    const SampleTime length = SecondLength(channel);
    const SampleTime p = pos;
    if (dep == 0) {
        if (p < position_)
            return true;
        // A position exactly at the insertion point moves behind the inserted sound: 100 becomes
        // 130 for a length of 30.
        if (forward) {
            pos = p + length;
            return true;
        }
        if (p >= position_ + length) {
            pos = p - length;
            return true;
        }
        // Inside the inserted stretch: 115 falls back to the insertion point, 100.
        pos = position_;
        return false;
    }
    if (forward) {
        pos = p + position_;
        return true;
    }
    if (p < position_) {
        pos = 0;
        return false;
    }
    if (p < position_ + length) {
        pos = p - position_;
        return true;
    }
    // The end is exclusive, so with position 100 and length 30, 129 maps to 29 and returns true,
    // while 130 gives 30 and false.
    pos = length;
    return false;
}

void SoundMergingEffect::DoSerialize(Serial::MyValue value) const
{
    SoundEffect::DoSerialize(value);
    value.Member("id").Set("merge");
    value.Member("merge-pos").Set(static_cast<long long>(position_));
}

} // namespace PN
