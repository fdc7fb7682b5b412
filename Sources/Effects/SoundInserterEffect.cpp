/*
 * Builds the edit step that puts a sound's frames into chosen channels of a lower node, and gives
 * playback, preview trees and position mapping one view of it. The checking helpers run while the
 * base class is being constructed, so an unfit map or position throws before the node exists.
 * Samples then come from the sound itself or from the cache file, both in the channel order of
 * cachedChannels_, and channels_ leads from an output channel to its place there. The length
 * insertedFrames_ is shared: building the preview trees refreshes it, and the transforms shift
 * later frames by it.
 */
#include "Effects/SoundInserterEffect.h"

#include "EffectStack/SoundInterleaver.h"
#include "PreviewCache/CacheNode.h"
#include "SoundFile/ChannelExtractor.h"
#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

namespace PN {
namespace {

// A null dependency gives an empty list, not a list that holds a null.
std::vector<SoundEffectPtr> DependencyList(const SoundEffectPtr& dependency)
{
    return dependency ? std::vector<SoundEffectPtr>{dependency} : std::vector<SoundEffectPtr>{};
}

// An empty map stands for the identity: a count of 2 gives {0, 1}. A negative count is taken as 0.
std::vector<int> MapOrIdentity(const std::vector<int>& channels, int count)
{
    if (!channels.empty())
        return channels;
    std::vector<int> identity(static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < identity.size(); ++i)
        identity[i] = static_cast<int>(i);
    return identity;
}

// The set sorts the channels and drops repeats, and -1 entries are left out: {2, -1, 0, 2} gives
// {0, 2}. This order is the channel order of the cache, so saved nodes depend on it.
std::vector<int> UsedChannels(const std::vector<int>& channels)
{
    const std::set<int> used(channels.begin(), channels.end());
    std::vector<int> out;
    for (int c : used)
        if (c >= 0)
            out.push_back(c);
    return out;
}

// Why the map cannot place a sound of `soundChannels` channels into `outputs` channels, or "".
std::string MapProblem(const std::vector<int>& channels, int soundChannels, int outputs)
{
    if (static_cast<int>(channels.size()) != outputs)
        return "the channel map has " + std::to_string(channels.size()) + " entries for " + std::to_string(outputs) +
               " channels";
    for (int c : channels)
        if (c < -1 || c >= soundChannels)
            return "the channel map names channel " + std::to_string(c) + " of a sound of " +
                   std::to_string(soundChannels) + " channels";
    // A map made only of -1 passes both tests above, yet it would insert nothing.
    if (UsedChannels(channels).empty())
        return "no channel receives the sound";
    return {};
}

// Why nothing can go at `insertPos` of `dependency`, or "".
std::string PositionProblem(const SoundEffectPtr& dependency, const std::vector<int>& channels, SampleTime insertPos)
{
    if (insertPos < 0)
        return "the position " + std::to_string(insertPos) + " lies before the start";
    if (!dependency)
        return insertPos == 0 ? std::string() : "a sound without a document to go into starts at 0";
    const std::vector<SampleTime> lengths = MCCacheFrameCounts(dependency->GetPreviewCache());
    // A position equal to the length is allowed and appends. Channels marked -1 are not tested,
    // because their frames stay where they are however short they may be.
    for (size_t i = 0; i < channels.size() && i < lengths.size(); ++i)
        if (channels[i] != -1 && insertPos > lengths[i])
            return "the position " + std::to_string(insertPos) + " lies past the end of a channel of " +
                   std::to_string(lengths[i]) + " frames";
    return {};
}

// Returns its argument so that the constructor can run the checks inside the base's initializer.
// With a dependency the accepted map is a permutation of the sound's channels: for stereo, {1, 0}
// passes, while {0, 0} leaves channel 1 unused and is refused.
const SoundDataPtr& CheckedData(const SoundDataPtr& data, const SoundEffectPtr& dependency,
                                const std::vector<int>& channels, SampleTime insertPos, SampleTime headTrim)
{
    if (!data || data->ChannelCount() < 1)
        throw std::invalid_argument("There is no sound to insert.");
    for (int i = 1; i < data->ChannelCount(); ++i)
        if (data->FrameCount(i) != data->FrameCount(0))
            throw std::invalid_argument("The channels of the sound to insert differ in length.");
    if (headTrim < 0 || headTrim > data->FrameCount(0))
        throw std::invalid_argument("The head trim " + std::to_string(headTrim) + " does not fit a sound of " +
                                    std::to_string(data->FrameCount(0)) + " frames.");
    const std::vector<int> map = MapOrIdentity(channels, dependency ? dependency->ChannelCount() : data->ChannelCount());
    std::string problem = MapProblem(map, data->ChannelCount(), data->ChannelCount());
    if (problem.empty() && dependency) {
        // The cache and the node's own trees are laid out one per channel of the node.
        if (dependency->ChannelCount() != data->ChannelCount())
            problem = "a sound of " + std::to_string(data->ChannelCount()) + " channels cannot go into one of " +
                      std::to_string(dependency->ChannelCount());
        else if (dependency->FrameRate() != data->FrameRate())
            problem = "the sounds have different frame rates";
        else if (static_cast<int>(UsedChannels(map).size()) != data->ChannelCount())
            problem = "the channel map leaves channels of the sound unused";
    }
    if (problem.empty())
        problem = PositionProblem(dependency, map, insertPos);
    if (!problem.empty())
        throw std::invalid_argument("The sound cannot be inserted: " + problem + ".");
    return data;
}

// Looser than CheckedData: a mono source may go into both channels of a stereo dependency with {0,
// 0}, or into one with {0, -1}. The head trim is tested only for its sign here, and a trim longer
// than what arrives is clamped wherever it is applied.
const SoundSourcePtr& CheckedSource(const SoundSourcePtr& source, const SoundEffectPtr& dependency,
                                    const std::vector<int>& channels, SampleTime insertPos, SampleTime headTrim)
{
    if (!source || source->ChannelCount() < 1)
        throw std::invalid_argument("There is no sound to insert.");
    if (headTrim < 0)
        throw std::invalid_argument("A head trim cannot be negative.");
    const int outputs = dependency ? dependency->ChannelCount() : source->ChannelCount();
    std::string problem = MapProblem(MapOrIdentity(channels, outputs), source->ChannelCount(), outputs);
    if (problem.empty() && dependency && dependency->FrameRate() != source->FrameRate())
        problem = "the sounds have different frame rates";
    if (problem.empty())
        problem = PositionProblem(dependency, MapOrIdentity(channels, outputs), insertPos);
    if (!problem.empty())
        throw std::invalid_argument("The sound cannot be inserted: " + problem + ".");
    return source;
}

// The arguments of a base constructor may be evaluated in any order, so one that reads the sound
// cannot count on the full check having run before it. Each such argument tests for null itself.
template <typename Sound>
const Sound& NotNull(const Sound& sound)
{
    if (!sound)
        throw std::invalid_argument("There is no sound to insert.");
    return sound;
}

MCEnsemble DataArea(const SoundDataPtr& data, SampleTime insertPos)
{
    MCEnsemble area(data->ChannelCount());
    for (int c = 0; c < data->ChannelCount(); ++c)
        if (data->FrameCount(c) > 0)
            area.Channel(c).Add(Range{insertPos, insertPos + data->FrameCount(c)});
    return area;
}

} // namespace

SoundInserterEffect::SoundInserterEffect(SoundDataPtr data, SampleTime insertPos, const std::vector<int>& channels,
                                         const SoundEffectPtr& dependency, bool needsCacheFile, bool replace,
                                         SampleTime headTrim, bool fade)
    : CachedSoundEffect(DependencyList(dependency),
                        CheckedData(data, dependency, channels, insertPos, headTrim)->ChannelCount(),
                        NotNull(data)->FrameRate(), DataArea(NotNull(data), insertPos), needsCacheFile, false),
      insertPos_(insertPos),
      channels_(MapOrIdentity(channels, data->ChannelCount())),
      cachedChannels_(UsedChannels(channels_)),
      replace_(replace),
      headTrim_(headTrim),
      fade_(fade)
{
    // The length must be taken before data is moved from on the next line. CheckedData has bounded
    // the trim, so the result is not negative: 1000 frames with a trim of 200 leave 800.
    insertedFrames_ = data->MaxFrameCount() - headTrim;
    data_.store(std::move(data));
}

SoundInserterEffect::SoundInserterEffect(SoundSourcePtr source, SampleTime insertPos,
                                         const std::vector<int>& channels, const SoundEffectPtr& dependency,
                                         SampleTime announcedFrames, bool replace, SampleTime headTrim, bool fade)
    : CachedSoundEffect(DependencyList(dependency),
                        CheckedSource(source, dependency, channels, insertPos, headTrim)
                            ? (dependency ? dependency->ChannelCount() : source->ChannelCount())
                            : 0,
                        NotNull(source)->FrameRate(),
                        MCEnsemble(dependency ? dependency->ChannelCount() : NotNull(source)->ChannelCount()), true,
                        true),
      announcedFrames_(std::max<SampleTime>(announcedFrames, 0)),
      insertPos_(insertPos),
      channels_(MapOrIdentity(channels, ChannelCount())),
      cachedChannels_(UsedChannels(channels_)),
      replace_(replace),
      headTrim_(headTrim),
      fade_(fade)
{
    // insertedFrames_ stays at 0 here, unlike in the data form, since the frames are still to
    // arrive. DoBuildPreviewCache sets it from what has been computed.
    SetSourceFrameCount(announcedFrames_);
    source_.store(std::move(source));
}

// Leaves data_ and source_ null, so DoBuildSoundData can only turn to the cache file. The base
// needs the number of cached channels before the members are read, hence the look at the array's
// size in the initializer.
SoundInserterEffect::SoundInserterEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies, static_cast<int>(value.Member("cached-channels").Size()))
{
    value.Member("insert-pos").Get(insertPos_);
    SampleTime frames = 0;
    value.Member("frame-count").Get(frames);
    value.Member("channels").Get(channels_);
    value.Member("cached-channels").Get(cachedChannels_);
    value.GetOptional("replace-mode", replace_);
    value.GetOptional("trim-head", headTrim_);
    value.GetOptional("fade", fade_);
    insertedFrames_ = frames;
    std::string problem;
    if (dependencies.size() > 1)
        problem = "it has " + std::to_string(dependencies.size()) + " dependencies";
    else if (!dependencies.empty() && (dependencies[0]->ChannelCount() != ChannelCount() ||
                                       dependencies[0]->FrameRate() != FrameRate()))
        problem = "its dependency has another channel count or frame rate";
    else if (static_cast<int>(channels_.size()) != ChannelCount())
        problem = "its channel map does not have one entry per channel";
    else if (std::any_of(channels_.begin(), channels_.end(), [](int c) { return c < -1; }))
        problem = "its channel map names a negative channel";
    else if (cachedChannels_.empty() || cachedChannels_ != UsedChannels(channels_))
        // A map entry the cache lacks would otherwise read another channel's sound.
        problem = "its cached channels are not the channels its map uses";
    else if (insertPos_ < 0 || frames < 0 || headTrim_ < 0)
        problem = "it has a negative position, length or trim";
    if (!problem.empty())
        throw std::runtime_error("A saved insertion cannot be read: " + problem + ".");
}

SoundInserterEffect::~SoundInserterEffect() = default;

// With cached channels {0, 2}, channel 2 of the sound is found at index 1. Callers must rule out
// -1 entries first, since those would throw.
int SoundInserterEffect::CachedChannel(int sourceChannel) const
{
    const auto found = std::find(cachedChannels_.begin(), cachedChannels_.end(), sourceChannel);
    if (found == cachedChannels_.end())
        throw std::logic_error("Channel " + std::to_string(sourceChannel) + " of the inserted sound is not among the " +
                               std::to_string(cachedChannels_.size()) + " channels kept.");
    return static_cast<int>(found - cachedChannels_.begin());
}

bool SoundInserterEffect::Receives(int channel) const
{
    return channel >= 0 && channel < static_cast<int>(channels_.size()) && channels_[size_t(channel)] >= 0;
}

// True means that the samples can be used without rearranging: {0, 1} over two channels, but not
// over three.
bool SoundInserterEffect::IdentityOver(int soundChannels) const
{
    if (static_cast<int>(channels_.size()) != soundChannels)
        return false;
    for (size_t i = 0; i < channels_.size(); ++i)
        if (channels_[i] != static_cast<int>(i))
            return false;
    return true;
}

SoundDataPtr SoundInserterEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    const SoundDataPtr inserted = data_.load();
    SoundDataPtr data;
    // A player goes on reading the sound itself even after processing, until ClearRestored turns
    // directPlay_ off or DoProcessingStopped drops the sound. Other readers move to the cache file
    // as soon as it exists and is processed.
    if (inserted && ((player && directPlay_) || !IsProcessed() || !HasCacheFile())) {
        // Until the cache is complete, the sound itself holds every frame.
        data = DoMakeCachedData(built, player);
    } else if (HasCacheFile()) {
        // A recording still being written plays to its expected end.
        const bool growing = player && announcedFrames_ > 0 && !TreeProcessed();
        data = CacheFileData(growing ? announcedFrames_ : 0);
    }
    if (!data)
        throw std::runtime_error("The inserted sound of this edit is no longer available.");
    // A stream may deliver less than the trim: 300 frames with a trim of 500 give 0, and no
    // channel then gets an area.
    const SampleTime length = std::max<SampleTime>(data->FrameCount(0) - headTrim_, 0);
    const SoundEffectPtr& dependency = Dependency();
    // With nothing below, nothing to trim and no channel to move, the sound already is the result.
    if (!dependency && headTrim_ == 0 && IdentityOver(data->ChannelCount()))
        return data;
    MCEnsemble area(ChannelCount());
    for (int c = 0; c < ChannelCount(); ++c)
        if (length > 0 && Receives(c))
            area.Channel(c).Add(Range{insertPos_, insertPos_ + length});
    // The data holds the used channels in cache order, so each map entry is translated to an index
    // there. The map {2, -1, 0} has cached channels {0, 2} and gives the picks {1, -1, 0}.
    if (!IdentityOver(data->ChannelCount())) {
        std::vector<int> picks;
        for (int c : channels_)
            picks.push_back(c >= 0 ? CachedChannel(c) : -1);
        data = MakeChannelExtractorData(data, picks);
    }
    // Without a dependency the sound is laid over nothing, which trims its head like any insertion.
    SoundDataPtr below = dependency ? dependency->BuildSoundData(built, player)
                                    : std::make_shared<NullSoundData>(FrameRate(), ChannelCount());
    return std::make_shared<SoundInterleaver>(below, data, area, replace_, headTrim_, fade_);
}

// Starts from the dependency's trees and splices the computed tree of the right cached channel
// into each channel that receives sound. The computed trees are indexed by cached channel, the
// result by output channel, and CachedChannel links the two.
MCCache SoundInserterEffect::DoBuildPreviewCache()
{
    const MCCache computed = UpdatedCache();
    const SoundEffectPtr& dependency = Dependency();
    const CacheNodePtr empty(new CacheNode(SampleTime(0)));
    MCCache trees = dependency ? dependency->GetPreviewCache() : MCCache(ChannelCount());
    const bool growing = !IsProcessed();
    SampleTime longest = 0;
    for (int c = 0; c < computed.ChannelCount(); ++c)
        if (computed[c])
            longest = std::max(longest, computed[c]->FrameCount());
    for (int c = 0; c < ChannelCount() && c < trees.ChannelCount(); ++c) {
        if (!Receives(c)) {
            if (!trees[c])
                trees[c] = empty;
            continue;
        }
        const int k = CachedChannel(channels_[size_t(c)]);
        CacheNodePtr tree = k < computed.ChannelCount() && computed[k] ? computed[k] : empty;
        // A sound of its own is shown at its expected length while it grows: with 3000 of 10000
        // announced frames done, 7000 void frames follow. Above a dependency only the frames done
        // so far are inserted.
        if (!dependency && growing && tree->FrameCount() < announcedFrames_)
            tree = tree->InsertVoid(tree, tree->FrameCount(), announcedFrames_ - tree->FrameCount());
        // Trimming comes after the padding, so the padded length loses the trim as well. The
        // minimum keeps the erased range inside a tree that is still shorter than the trim.
        if (headTrim_ > 0)
            tree = tree->Erase(tree, 0, std::min(tree->FrameCount(), headTrim_));
        if (!dependency) {
            trees[c] = tree;
            continue;
        }
        CacheNodePtr& below = trees[c];
        if (!below || insertPos_ > below->FrameCount())
            continue;
        // Replacing erases as many frames as will be inserted, so the length changes only where
        // the sound runs past the end. With 1000 frames below and 300 inserted at 900, 100 are
        // erased and the channel ends up with 1200.
        if (replace_)
            below = below->Erase(below, insertPos_, std::min(below->FrameCount(), insertPos_ + tree->FrameCount()));
        below = below->Insert(below, insertPos_, tree);
    }
    // While a lone sound is padded to its announced length the count is left alone. With no
    // computed channels it also keeps the value from construction or from the saved node, where
    // the formula would give 0.
    if (computed.ChannelCount() > 0 && (dependency || announcedFrames_ == 0 || !growing))
        insertedFrames_ = std::max<SampleTime>(longest - headTrim_, 0);
    return trees;
}

// Splits each receiving channel at the insertion and shifts the later part. Going backward, the
// inserted frames are dropped too, as they have no place below. With 50 frames inserted at 100,
// forward turns 80 to 120 into 80 to 100 and 150 to 170; backward turns 120 to 160 into 100 to
// 110.
MCEnsemble SoundInserterEffect::DoTransformEnsemble(const MCEnsemble& ens, int, bool forward, bool) const
{
    if (replace_)
        return ens;
    // Processing can change the length meanwhile, so it is loaded once and all channels shift by
    // the same amount.
    const SampleTime length = insertedFrames_.load();
    MCEnsemble result = ens;
    // A channel that receives nothing keeps its frames where they were.
    for (int c = 0; c < result.ChannelCount(); ++c) {
        if (!Receives(c))
            continue;
        Ensemble head = ens.Channel(c);
        head.IntersectRange(Range{0, insertPos_});
        Ensemble tail = ens.Channel(c);
        Ensemble before;
        before.Add(Range{0, forward ? insertPos_ : insertPos_ + length});
        tail.RemoveEnsemble(before);
        tail.Offset(forward ? length : -length);
        head.AddEnsemble(tail);
        result.Channel(c) = head;
    }
    return result;
}

// Returns false when the position has no counterpart on the other side. With 50 frames inserted at
// 100, backward takes 170 to 120 and returns true, while 130 lies in the inserted sound, lands on
// 100 and returns false. Position 100 itself stays put in both directions.
bool SoundInserterEffect::DoTransformPosition(SampleTime& pos, int channel, int, bool forward) const
{
    const SampleTime length = insertedFrames_.load();
    if (pos <= insertPos_ || !Receives(channel))
        return true;
    // Replacing moves no frame, so the position is kept and the result only tells whether it lies
    // beyond the overlaid stretch.
    if (replace_)
        return pos >= insertPos_ + length;
    if (forward) {
        pos += length;
        return true;
    }
    if (pos >= insertPos_ + length) {
        pos -= length;
        return true;
    }
    pos = insertPos_;
    return false;
}

MCEnsemble SoundInserterEffect::DoPendingEnsemble(PendingMemo& memo) const
{
    // The inserted sound is whole from the start (played directly or from its
    // cache), so only what lies below is pending.
    return SoundEffect::DoPendingEnsemble(memo);
}

MCEnsemble SoundInserterEffect::DoMakeUpdatedEnsemble(Range range)
{
    if (!ProvidesASource())
        return CachedSoundEffect::DoMakeUpdatedEnsemble(range);
    const MCCache computed = UpdatedCache();
    const SoundEffectPtr& dependency = Dependency();
    const std::vector<SampleTime> below =
        dependency ? MCCacheFrameCounts(dependency->GetPreviewCache()) : std::vector<SampleTime>{};
    MCEnsemble result(ChannelCount());
    // The range counts frames of the untrimmed sound. With the insertion at 5000 and a trim of
    // 200, a range beginning at 1000 starts at 5800, and one beginning at 100 starts at 5000.
    const SampleTime from = insertPos_ + std::max<SampleTime>(0, range.begin - headTrim_);
    for (int c = 0; c < ChannelCount(); ++c) {
        if (!Receives(c))
            continue;
        // Overlaid frames push nothing along, so only the new stretch changes.
        if (replace_) {
            result.Channel(c).Add(Range{from, insertPos_ + range.end - headTrim_});
            continue;
        }
        const int k = CachedChannel(channels_[size_t(c)]);
        const SampleTime done = k < computed.ChannelCount() && computed[k] ? computed[k]->FrameCount() : 0;
        const SampleTime depLength = size_t(c) < below.size() ? below[size_t(c)] : 0;
        // Each newly inserted frame moves what follows it, so the update reaches the channel's new
        // end: 20000 frames below, 3000 done and a trim of 200 end at 22800.
        result.Channel(c).Add(Range{from, depLength + done - std::min(done, headTrim_)});
    }
    return result;
}

SoundDataPtr SoundInserterEffect::DoMakeCachedData(AlreadyBuilt&, bool) const
{
    SoundDataPtr data = data_.load();
    // Cached channels are distinct and ascending, so when their number equals the sound's channel
    // count they are exactly its channels in order. A swapped map such as {1, 0} is therefore not
    // applied here but in DoBuildSoundData.
    if (!data || data->ChannelCount() == static_cast<int>(cachedChannels_.size()))
        return data;
    return MakeChannelExtractorData(data, cachedChannels_);
}

SoundSourcePtr SoundInserterEffect::DoMakeCachedSource(AlreadyBuilt&) const
{
    SoundSourcePtr source = source_.load();
    // A missing source throws here, whereas DoMakeCachedData returns null and leaves the decision
    // to its caller.
    if (!source)
        throw std::runtime_error("The sound inserted by this edit is no longer available to read.");
    if (source->ChannelCount() == static_cast<int>(cachedChannels_.size()))
        return source;
    return MakeChannelExtractorSource(source, cachedChannels_);
}

bool SoundInserterEffect::DoReadsAsProcessed() const
{
    // Once DoProcessingStopped has cleared data_, only the base's answer counts.
    return CachedSoundEffect::DoReadsAsProcessed() ||
           (data_.load() && !ProcessingEverStarted() && !CacheFileMade() && !FillingHasFailed());
}

// Releases the node's hold on the inserted sound. Sound data built earlier keeps its own shared
// pointer and can still be read; later builds use the cache file.
void SoundInserterEffect::DoProcessingStopped()
{
    data_.store(nullptr);
    source_.store(nullptr);
}

void SoundInserterEffect::DoSerialize(Serial::MyValue value) const
{
    // A node that reads its file in place saves no samples a restore could
    // read (it may not even be the file at that path any more): it copies
    // them into a cache file first and is saved like any other.
    if (!HasCacheFile()) {
        AlreadyBuilt built;
        CopyIntoCacheFile(DoMakeCachedData(built, false));
    }
    CachedSoundEffect::DoSerialize(value);
    value.Member("id").Set("insert");
    value.Member("insert-pos").Set(static_cast<long long>(insertPos_));
    // This count already has the head trim taken off, and restoring stores it back unchanged. The
    // trim is saved as well because the cached samples are untrimmed.
    value.Member("frame-count").Set(static_cast<long long>(insertedFrames_.load()));
    value.Member("channels").Set(channels_);
    value.Member("cached-channels").Set(cachedChannels_);
    value.Member("replace-mode").Set(replace_);
    value.Member("trim-head").Set(static_cast<long long>(headTrim_));
    value.Member("fade").Set(fade_);
}

} // namespace PN
