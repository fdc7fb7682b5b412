/*
 * Makes a new sound out of chosen ranges of each channel, joined end to end. The one set of range
 * lists drives the samples, the cutting of the overview tree and the mapping of ranges and
 * positions, which is how these stay in agreement. Lists from a saved document are checked for
 * count and order on construction, before anything is cut by them.
 */
#include "Effects/ScramblingEffect.h"

#include "Effects/SavedNodeChecks.h"
#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace PN {
namespace {

// Later code indexes the range lists by the sound's channels, so a differing count is refused at
// construction.
void CheckChannels(const MCScrambling& scrambling, int channels)
{
    if (scrambling.ChannelCount() != channels)
        throw std::invalid_argument("Ranges of " + std::to_string(scrambling.ChannelCount()) +
                                    " channels cannot be taken from a sound of " + std::to_string(channels) + ".");
}

} // namespace

ScramblingEffect::ScramblingEffect(const SoundEffectPtr& dependency, const MCScrambling& scrambling)
    : SoundEffect(dependency, -1, -1), scrambling_(scrambling)
{
    PN_ASSERT(scrambling_.ChannelCount() == ChannelCount())
        .Value("scrambling_.ChannelCount()", scrambling_.ChannelCount())
        .Value("ChannelCount()", ChannelCount());
    CheckChannels(scrambling_, ChannelCount());
}

// The base is constructed first, so ChannelCount() is already valid when it sizes the lists.
ScramblingEffect::ScramblingEffect(const SoundEffectPtr& dependency, const Scrambling& scrambling)
    : SoundEffect(dependency, -1, -1), scrambling_(ChannelCount(), scrambling)
{
}

ScramblingEffect::ScramblingEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
    // Has to precede the shape check, which takes the first dependency.
    CheckDependencyCount(dependencies, 1, "extracted ranges");
    CheckSameShape(*this, *dependencies.front(), "extracted ranges");
    const Serial::MyConstValue saved = value.Member("scramble");
    for (size_t c = 0; c < saved.Size(); ++c) {
        Scrambling channel;
        saved.Element(c).Get(channel);
        scrambling_.push_back(channel);
    }
    PN_ASSERT(scrambling_.ChannelCount() == ChannelCount())
        .Value("scrambling_.ChannelCount()", scrambling_.ChannelCount())
        .Value("ChannelCount()", ChannelCount());
    if (scrambling_.ChannelCount() != ChannelCount())
        throw std::runtime_error("The saved ranges of an extracting edit do not have one list per channel.");
    // The overview is cut range by range: only ascending, disjoint ranges from 0 on can be cut.
    for (const Scrambling& channel : scrambling_) {
        // Starting from 0 also refuses a negative begin. [0, 10) and [10, 20) may touch; [0, 10)
        // and [5, 20) fail, as 5 lies before the end at 10.
        SampleTime end = 0;
        for (const Range& r : channel.Ranges()) {
            if (r.begin < end || r.end < r.begin)
                throw std::runtime_error("The saved ranges of an extracting edit are not in order.");
            end = r.end;
        }
    }
}

ScramblingEffect::~ScramblingEffect() = default;

SoundDataPtr ScramblingEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    return std::make_shared<SoundScrambler>(Dependency()->BuildSoundData(built, player), scrambling_);
}

MCCache ScramblingEffect::DoBuildPreviewCache()
{
    const MCCache below = Dependency()->GetPreviewCache();
    MCCache trees(ChannelCount());
    for (int c = 0; c < ChannelCount() && c < below.ChannelCount(); ++c)
        trees[c] = ScrambleCache(below[c], scrambling_[c]);
    return trees;
}

// Cuts away what lies outside the ranges. For [10, 20) and [30, 40) in 100 frames it erases [40,
// 100), then [20, 30), then [0, 10), which leaves 20 frames.
CacheNodePtr ScrambleCache(const CacheNodePtr& tree, const Scrambling& scrambling)
{
    // Without ranges there is no last one to read below, so the result is a tree of no frames.
    if (scrambling.Empty() || !tree)
        return CacheNodePtr(new CacheNode(SampleTime(0)));
    for (int i = 1; i < scrambling.RangeCount(); ++i)
        PN_ASSERT(scrambling.RangeAt(i - 1).end <= scrambling.RangeAt(i).begin)
            .Value("scrambling.RangeAt(i-1).end", scrambling.RangeAt(i - 1).end)
            .Value("scrambling.RangeAt(i).begin", scrambling.RangeAt(i).begin);
    const SampleTime e = scrambling.RangeAt(scrambling.RangeCount() - 1).end;
    const SampleTime f = tree->FrameCount();
    // Each edit returns the resulting tree, so every step has to assign it back.
    CacheNodePtr result = tree;
    // A tree of 30 frames under a last range ending at 40 gets 10 frames of silence at its end, so
    // that the cuts below stay within it.
    if (f < e) {
        std::printf("ScrambleCache(): the input cache is too short. Padding with silence.\n");
        std::fflush(stdout);
        result = result->InsertVoid(result, f, e - f);
    } else {
        result = result->Erase(result, e, f);
    }
    // From the end towards the start, so that no erase moves a later one's positions.
    for (int i = scrambling.RangeCount() - 1; i >= 1; --i)
        result = result->Erase(result, scrambling.RangeAt(i - 1).end, scrambling.RangeAt(i).begin);
    return result->Erase(result, 0, scrambling.RangeAt(0).begin);
}

MCEnsemble ScramblingEffect::DoTransformEnsemble(const MCEnsemble& ens, int, bool forward, bool) const
{
    PN_ASSERT(ens.ChannelCount() == ChannelCount())
        .Value("ensemble.ChannelCount()", ens.ChannelCount())
        .Value("ChannelCount()", ChannelCount());
    MCEnsemble result(ens.ChannelCount());
    for (int c = 0; c < ens.ChannelCount() && c < scrambling_.ChannelCount(); ++c)
        result.Channel(c) = forward ? scrambling_[c].Unscramble(ens.Channel(c))
                                    : scrambling_[c].Scramble(ens.Channel(c)).ToEnsemble();
    return result;
}

// Forward leads from the dependency to this node. The result tells whether the position lay in a
// kept range, or backward within the joined length; pos is rewritten in either case. For [10, 20)
// and [30, 40), forward 32 is inside and 25 is not.
bool ScramblingEffect::DoTransformPosition(SampleTime& pos, int channel, int, bool forward) const
{
    const Scrambling& s = scrambling_[channel];
    if (forward) {
        // Settled before pos is overwritten, as the test needs the dependency's position.
        bool inside = false;
        for (const Range& r : s.Ranges())
            inside = inside || (pos >= r.begin && pos < r.end);
        pos = s.ScrambledPosition(pos);
        return inside;
    }
    const bool inside = pos < s.Length();
    pos = s.SourcePosition(pos);
    return inside;
}

void ScramblingEffect::DoSerialize(Serial::MyValue value) const
{
    SoundEffect::DoSerialize(value);
    value.Member("id").Set("scramble");
    // One element per channel in channel order, empty lists included, because the reading
    // constructor demands as many lists as channels.
    Serial::MyValue saved = value.Member("scramble");
    saved.SetArraySize(size_t(scrambling_.ChannelCount()));
    for (int c = 0; c < scrambling_.ChannelCount(); ++c)
        saved.Element(size_t(c)).Set(scrambling_[c]);
}

} // namespace PN
