/*
 * Makes a node whose channels are picked from those of its one dependency by a list of channel
 * numbers. Both constructors check the list against the dependency and turn negative entries into
 * -1, so the other methods need to tell just a real channel from -1. Samples, overview trees and
 * selections are all routed through that same list, one entry per output channel.
 */
#include "Effects/ChannelExtractorEffect.h"

#include "Effects/SavedNodeChecks.h"
#include "SoundFile/ChannelExtractor.h"
#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace PN {
namespace {

// The entry that names a channel the dependency lacks, or -1 when all fit.
int BadEntry(const std::vector<int>& mapping, int channels)
{
    // Only the upper bound is tested, as a negative entry is a valid empty channel: {0, -1, 2}
    // over 2 channels gives 2, the index of the last entry.
    for (size_t i = 0; i < mapping.size(); ++i)
        if (mapping[i] >= channels)
            return static_cast<int>(i);
    return -1;
}

// Runs in the constructor's initialiser list, so an empty list is refused before the base class is
// built.
int MappingSize(const std::vector<int>& mapping)
{
    if (mapping.empty())
        throw std::invalid_argument("Extracting channels needs at least one channel.");
    return static_cast<int>(mapping.size());
}

} // namespace

ChannelExtractorEffect::ChannelExtractorEffect(const SoundEffectPtr& dependency, const std::vector<int>& channelMapping)
    : SoundEffect(dependency, MappingSize(channelMapping), -1), mapping_(channelMapping)
{
    const int bad = BadEntry(mapping_, dependency->ChannelCount());
    if (bad >= 0) {
        PN_ASSERT(false)
            .Value("channelMapping[i]", mapping_[size_t(bad)])
            .Value("dep->ChannelCount()", dependency->ChannelCount());
        // The message counts channels from 1: entry 2 over a stereo sound is reported as channel
        // 3.
        throw std::invalid_argument("Channel " + std::to_string(mapping_[size_t(bad)] + 1) +
                                    " cannot be extracted from a sound of " +
                                    std::to_string(dependency->ChannelCount()) + " channels.");
    }
    for (int& entry : mapping_)
        entry = std::max(entry, -1);
}

ChannelExtractorEffect::ChannelExtractorEffect(Serial::MyConstValue value,
                                               const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
    CheckDependencyCount(dependencies, 1, "channel extracting");
    if (FrameRate() != dependencies.front()->FrameRate())
        throw std::runtime_error("A saved channel extracting edit has another frame rate than its sound.");
    value.Member("channel-mapping").Get(mapping_);
    // ChannelCount() comes from the base class here and not from the list, so the two could
    // disagree. The other methods index mapping_ up to ChannelCount(), which this check makes
    // valid.
    if (static_cast<int>(mapping_.size()) != ChannelCount())
        throw std::runtime_error("The saved channel map of an edit does not have one entry per channel.");
    if (BadEntry(mapping_, dependencies.front()->ChannelCount()) >= 0)
        throw std::runtime_error("The saved channel map of an edit names a channel its sound lacks.");
    for (int& entry : mapping_)
        entry = std::max(entry, -1);
}

ChannelExtractorEffect::~ChannelExtractorEffect() = default;

SoundDataPtr ChannelExtractorEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    return MakeChannelExtractorData(Dependency()->BuildSoundData(built, player), mapping_);
}

MCCache ChannelExtractorEffect::DoBuildPreviewCache()
{
    const MCCache below = Dependency()->GetPreviewCache();
    const CacheNodePtr empty(new CacheNode(SampleTime(0)));
    MCCache trees(ChannelCount());
    for (int i = 0; i < ChannelCount(); ++i) {
        const int from = mapping_[size_t(i)];
        // An output channel points at the dependency's own tree, so mapping {1, 1} yields one tree
        // twice; entries without a channel share one tree of 0 frames.
        trees[i] = from >= 0 && from < below.ChannelCount() ? below[from] : empty;
    }
    return trees;
}

MCEnsemble ChannelExtractorEffect::DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool) const
{
    PN_ASSERT(!dep).Value("dep", dep);
    if (forward) {
        MCEnsemble result(ChannelCount());
        for (int i = 0; i < ChannelCount(); ++i) {
            const int from = mapping_[size_t(i)];
            if (from >= 0 && from < ens.ChannelCount())
                result.Channel(i) = ens.Channel(from);
        }
        return result;
    }
    // Backwards, several outputs may lead to one source channel, so their selections are added up:
    // with mapping {0, 0}, [0, 10) in channel 0 and [20, 30) in channel 1 both land in source
    // channel 0.
    MCEnsemble result(Dependency()->ChannelCount());
    for (int i = 0; i < ChannelCount() && i < ens.ChannelCount(); ++i) {
        const int to = mapping_[size_t(i)];
        if (to >= 0 && to < result.ChannelCount())
            result.Channel(to).AddEnsemble(ens.Channel(i));
    }
    return result;
}

void ChannelExtractorEffect::DoSerialize(Serial::MyValue value) const
{
    SoundEffect::DoSerialize(value);
    value.Member("id").Set("channel-extractor");
    value.Member("channel-mapping").Set(mapping_);
}

} // namespace PN
