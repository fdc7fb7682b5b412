/*
 * Turns a list of lengths or a selection into silence, both as sample data and as overview trees.
 * The constructors do the validating: they leave one length, or one set of ranges, per channel,
 * and the build methods index by channel on that basis. Sample reads go to SilenceData or
 * SilenceSelData, while the preview methods assemble trees from empty stretches and pieces of the
 * dependency's tree. DoSerialize writes the members that the loading constructors read back.
 */
#include "Effects/SilenceEffect.h"

#include "Effects/CombineConversion.h"
#include "Effects/SavedNodeChecks.h"
#include "Effects/SilenceData.h"
#include "Utils/Serial.h"

#include <stdexcept>
#include <string>

namespace PN {
namespace {

// Called in the base initialiser, which runs before durations_ is built: a negative count
// converted to size_t there would ask for an enormous vector.
int CheckedChannelCount(int channelCount)
{
    if (channelCount < 0)
        throw std::invalid_argument("Silence cannot have " + std::to_string(channelCount) + " channels.");
    return channelCount;
}

void CheckDurations(const std::vector<SampleTime>& durations)
{
    for (SampleTime d : durations)
        if (d < 0)
            throw std::invalid_argument("Silence cannot last " + std::to_string(d) + " frames.");
}

std::vector<SampleTime> FrameCountsOf(const SoundEffectPtr& node)
{
    return NodeFrameCounts(node);
}

// Zero frames is a valid length: the preview of SilenceSelEffect starts from such a tree and grows
// it by insertion.
CacheNodePtr EmptyTree(SampleTime frames)
{
    return CacheNodePtr(new CacheNode(frames));
}

} // namespace

SilenceEffect::SilenceEffect(const SoundEffectPtr& dependency)
    : SoundEffect(dependency, -1, -1), durations_(FrameCountsOf(dependency))
{
    // Channels without a count get length 0, so that durations_ has exactly one entry per channel,
    // as DoBuildPreviewCache expects.
    durations_.resize(static_cast<size_t>(ChannelCount()), 0);
}

SilenceEffect::SilenceEffect(int channelCount, double frameRate, SampleTime frameCount)
    : SoundEffect(CheckedChannelCount(channelCount), frameRate),
      durations_(static_cast<size_t>(channelCount), frameCount)
{
    CheckDurations(durations_);
}

SilenceEffect::SilenceEffect(double frameRate, const std::vector<SampleTime>& durations)
    : SoundEffect(static_cast<int>(durations.size()), frameRate), durations_(durations)
{
    CheckDurations(durations_);
}

SilenceEffect::SilenceEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
    const Serial::MyConstValue saved = value.Member("durations");
    durations_.resize(saved.Size());
    for (size_t i = 0; i < durations_.size(); ++i)
        saved.Element(i).Get(durations_[i]);
    // The vector took its size from the saved array, so the count has to be compared with the
    // node's channels: three durations for a stereo node throw here.
    if (static_cast<int>(durations_.size()) != ChannelCount())
        throw std::runtime_error("A saved silence edit has " + std::to_string(durations_.size()) +
                                 " durations for " + std::to_string(ChannelCount()) + " channels.");
    CheckDurations(durations_);
}

SilenceEffect::~SilenceEffect() = default;

SoundDataPtr SilenceEffect::DoBuildSoundData(AlreadyBuilt&, bool) const
{
    return std::make_shared<SilenceData>(FrameRate(), durations_);
}

MCCache SilenceEffect::DoBuildPreviewCache()
{
    MCCache trees(ChannelCount());
    for (int c = 0; c < ChannelCount(); ++c)
        trees[c] = EmptyTree(durations_[static_cast<size_t>(c)]);
    return trees;
}

void SilenceEffect::DoSerialize(Serial::MyValue value) const
{
    SoundEffect::DoSerialize(value);
    value.Member("id").Set("silence");
    Serial::MyValue saved = value.Member("durations");
    saved.SetArraySize(durations_.size());
    for (size_t i = 0; i < durations_.size(); ++i)
        saved.Element(i).Set(static_cast<long long>(durations_[i]));
}

SilenceSelEffect::SilenceSelEffect(const SoundEffectPtr& dependency, const MCEnsemble& selection)
    : SoundEffect(dependency, -1, -1), sel_(selection)
{
    if (sel_.ChannelCount() != ChannelCount())
        throw std::invalid_argument("A selection of " + std::to_string(sel_.ChannelCount()) +
                                    " channels cannot be silenced in a sound of " + std::to_string(ChannelCount()) +
                                    ".");
    const std::vector<SampleTime> frames = FrameCountsOf(dependency);
    // In a channel of 100 frames, a range [90, 120) becomes [90, 100). A channel without a frame
    // count is clipped to [0, 0), which leaves nothing selected.
    for (int c = 0; c < sel_.ChannelCount(); ++c)
        sel_.Channel(c).IntersectRange(Range{0, c < static_cast<int>(frames.size()) ? frames[size_t(c)] : 0});
}

SilenceSelEffect::SilenceSelEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
    CheckDependencyCount(dependencies, 1, "silence");
    CheckSameShape(*this, *dependencies.front(), "silence");
    value.Member("sel").Get(sel_);
    if (sel_.ChannelCount() != ChannelCount())
        throw std::runtime_error("The saved selection of a silence edit does not have one set of ranges per channel.");
    const std::vector<SampleTime> frames = FrameCountsOf(dependencies.front());
    for (int c = 0; c < sel_.ChannelCount(); ++c) {
        // A saved selection is refused where the other constructor would clip it: [90, 120) in a
        // channel of 100 frames throws. Ranges are sorted, so the first begin and the last end are
        // enough to check them all.
        const std::vector<Range>& ranges = sel_.Channel(c).Ranges();
        if (!ranges.empty() && (ranges.front().begin < 0 || ranges.back().end > frames[size_t(c)]))
            throw std::runtime_error("The saved selection of a silence edit reaches beyond channel " +
                                     std::to_string(c) + " of the sound below it.");
    }
}

SilenceSelEffect::~SilenceSelEffect() = default;

SoundDataPtr SilenceSelEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    // The data gets its own MCEnsemble, so its reads do not go through this node's sel_.
    return std::make_shared<SilenceSelData>(Dependency()->BuildSoundData(built, player), sel_);
}

// Builds each tree from left to right. Since silencing keeps the length, the frame count of t is
// both the write position and the next position to copy from the dependency. With 100 frames and
// ranges [10, 20) and [50, 60), t receives frames 0-10 of d, 10 empty, 20-50 of d, 10 empty, then
// 60-100 of d.
MCCache SilenceSelEffect::DoBuildPreviewCache()
{
    const MCCache below = Dependency()->GetPreviewCache();
    MCCache trees(ChannelCount());
    for (int c = 0; c < ChannelCount() && c < below.ChannelCount(); ++c) {
        const CacheNodePtr& d = below[c];
        if (!d)
            continue;
        const SampleTime length = d->FrameCount();
        CacheNodePtr t = EmptyTree(0);
        for (const Range& r : sel_.Channel(c).Ranges()) {
            // The dependency may have grown shorter than the ranges were made for.
            const SampleTime b = std::min(r.begin, length);
            const SampleTime e = std::min(r.end, length);
            if (t->FrameCount() < b)
                t = t->Insert(t, t->FrameCount(), d->SubSet(d, t->FrameCount(), b));
            if (e > b)
                t = t->InsertVoid(t, t->FrameCount(), e - b);
        }
        // Copies what follows the last range; without it the overview would end there. A channel
        // with no ranges is copied whole by this step.
        if (t->FrameCount() < length)
            t = t->Insert(t, t->FrameCount(), d->SubSet(d, t->FrameCount(), length));
        trees[c] = t;
    }
    return trees;
}

void SilenceSelEffect::DoSerialize(Serial::MyValue value) const
{
    SoundEffect::DoSerialize(value);
    value.Member("id").Set("silence-sel");
    value.Member("sel").Set(sel_);
}

} // namespace PN
