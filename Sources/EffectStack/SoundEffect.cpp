#include "EffectStack/SoundEffect.h"

#include "MetaData/ImportedFormat.h"
#include "MetaData/Markers.h"
#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <typeinfo>

namespace PN {
namespace {

// Guards every node's overview trees; held only to copy or replace the vector
// of roots, never while a virtual operation runs.
std::mutex EffectCacheMutex;

std::atomic<int32_t> dateCounter{0};

// The dependencies still to be released by the outermost node destructor
// running on this thread; null when no destructor runs.
thread_local std::vector<SoundEffectPtr>* pendingReleases = nullptr;

const SoundEffectPtr& NullEffectPtr()
{
    static const SoundEffectPtr null;
    return null;
}

const PN::ImportedFormat& DefaultImportedFormat()
{
    static const PN::ImportedFormat format(16, 0);
    return format;
}

} // namespace

template <typename Wanted, typename Visit>
void SoundEffect::ForEachBottomUp(const SoundEffect& root, Wanted wanted, Visit visit)
{
    if (!wanted(root))
        return;
    std::set<const SoundEffect*> seen{&root};
    struct Frame {
        const SoundEffect* node;
        size_t next;
    };
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.node->dependencies_.size()) {
            const SoundEffect* dependency = frame.node->dependencies_[frame.next++].get();
            if (seen.insert(dependency).second && wanted(*dependency))
                stack.push_back({dependency, 0});
        } else {
            const SoundEffect& node = *frame.node;
            stack.pop_back();
            visit(node);
        }
    }
}

void SoundEffect::CheckDependency(const SoundEffectPtr& dependency)
{
    PN_ASSERT(dependency.get());
    // A null dependency would be dereferenced by every walk of the graph.
    if (!dependency)
        throw std::invalid_argument("An edit node was built over a missing node.");
}

int32_t SoundEffect::NextDate()
{
    return dateCounter.fetch_add(1) + 1;
}

SoundEffect::SoundEffect(int channelCount, double frameRate)
    : channelCount_(std::max(channelCount, 0)), frameRate_(frameRate), date_(NextDate())
{
    PN_ASSERT(channelCount >= 0).Value("channelCount", channelCount);
    cache_.resize(channelCount_);
}

SoundEffect::SoundEffect(const SoundEffectPtr& dependency, int channelCount, double frameRate)
    : SoundEffect(std::vector<SoundEffectPtr>{dependency}, channelCount, frameRate)
{
}

SoundEffect::SoundEffect(const std::vector<SoundEffectPtr>& dependencies, int channelCount, double frameRate)
{
    for (const SoundEffectPtr& dependency : dependencies)
        CheckDependency(dependency);
    dependencies_ = dependencies;
    if (channelCount < 0 || frameRate < 0) {
        PN_ASSERT(!dependencies_.empty()).Value("channelCount", channelCount).Value("frameRate", frameRate);
        const SoundEffect* first = dependencies_.empty() ? nullptr : dependencies_.front().get();
        if (channelCount < 0)
            channelCount = first ? first->ChannelCount() : 0;
        if (frameRate < 0)
            frameRate = first ? first->FrameRate() : 0;
    }
    channelCount_ = channelCount;
    frameRate_ = frameRate;
    date_ = NextDate();
    cache_.resize(channelCount_);
    InitFromDependencies();
}

void SoundEffect::InitFromDependencies()
{
    if (!dependencies_.empty() && dependencies_.front()->importedFormat_)
        importedFormat_ = std::make_unique<PN::ImportedFormat>(*dependencies_.front()->importedFormat_);
    for (const SoundEffectPtr& dependency : dependencies_) {
        if (dependency->liveMarkersBelow_ || dependency->DoHasLiveMarkers())
            liveMarkersBelow_ = true;
        // Kept player data over a fresh read-ahead would hold on to an old one.
        if (dependency->playerDataEachTime_)
            playerDataEachTime_ = true;
    }
}

SoundEffect::~SoundEffect()
{
    // Releasing the top of a long chain would otherwise recurse once per node:
    // the outermost destructor on this thread releases the whole graph from a
    // list, and nested destructors only hand their dependencies to that list.
    if (pendingReleases) {
        for (SoundEffectPtr& dependency : dependencies_)
            pendingReleases->push_back(std::move(dependency));
        dependencies_.clear();
        return;
    }
    std::vector<SoundEffectPtr> pending = std::move(dependencies_);
    dependencies_.clear();
    pendingReleases = &pending;
    while (!pending.empty()) {
        SoundEffectPtr last = std::move(pending.back());
        pending.pop_back();
        last.reset(); // may run a nested destructor, which appends to `pending`
    }
    pendingReleases = nullptr;
}

const SoundEffectPtr& SoundEffect::Dependency() const
{
    return dependencies_.empty() ? NullEffectPtr() : dependencies_.front();
}

const PN::ImportedFormat& SoundEffect::ImportedFormat() const
{
    return importedFormat_ ? *importedFormat_ : DefaultImportedFormat();
}

void SoundEffect::SetImportedFormat(const PN::ImportedFormat& format)
{
    importedFormat_ = std::make_unique<PN::ImportedFormat>(format);
    formatSetOnNode_ = true;
}

// --- rendering

SoundDataPtr SoundEffect::BuildSoundData(AlreadyBuilt& built, bool player) const
{
    // Map entries stay where they are while the builders below add theirs.
    SoundDataPtr& entry = built.try_emplace(this, nullptr).first->second;
    if (!entry) {
        std::atomic<std::shared_ptr<SoundData>>& slot = player ? playerData_ : data_;
        const bool keep = !(player && playerDataEachTime_);
        if (SoundDataPtr kept = keep ? slot.load() : nullptr) {
            entry = std::move(kept);
        } else {
            SoundDataPtr data = DoBuildSoundData(built, player);
            PN_ASSERT(data).Value("typeid(*this).name()", typeid(*this).name());
            if (!data)
                throw std::logic_error(std::string("An edit node produced no sample data: ") + typeid(*this).name());
            entry = data;
            if (keep && !UnfinishedBelow(built) && TreeProcessed())
                slot.store(std::move(data));
        }
    }
    const SoundDataPtr& data = entry;
    PN_ASSERT(data->ChannelCount() == ChannelCount())
        .Value("data->ChannelCount()", data->ChannelCount())
        .Value("ChannelCount()", ChannelCount())
        .Value("typeid(*this).name()", typeid(*this).name());
    PN_ASSERT(data->FrameRate() == FrameRate())
        .Value("data->FrameRate()", data->FrameRate())
        .Value("FrameRate()", FrameRate())
        .Value("typeid(*this).name()", typeid(*this).name());
    return data;
}

bool SoundEffect::UnfinishedBelow(const AlreadyBuilt& built) const
{
    // A dependency rendered in this pass has just asked TreeProcessed, which
    // latches when it can: an open latch there means work is still going on,
    // and asking again from here would walk all the way down to it.
    for (const SoundEffectPtr& dependency : dependencies_) {
        if (!dependency->treeProcessed_ && built.count(dependency.get()))
            return true;
    }
    return false;
}

SoundDataPtr SoundEffect::MakeSoundData(bool player) const
{
    AlreadyBuilt built;
    return BuildSoundData(built, player);
}

SoundDataPtr SoundEffect::BuildPlayerSoundData(AlreadyBuilt& built) const
{
    return BuildSoundData(built, true);
}

SoundDataPtr SoundEffect::MakePlayerSoundData() const
{
    AlreadyBuilt built;
    return BuildPlayerSoundData(built);
}

void SoundEffect::BuildPreviewCache()
{
    MCCache newCache = DoBuildPreviewCache();
    std::lock_guard<std::mutex> lock(EffectCacheMutex);
    PN_ASSERT(cache_.ChannelCount() == newCache.ChannelCount())
        .Value("cache_.ChannelCount()", cache_.ChannelCount())
        .Value("newCache.ChannelCount()", newCache.ChannelCount())
        .Value("typeid(*this).name()", typeid(*this).name());
    // The channel count is fixed for the node's life: callers size buffers by it.
    newCache.resize(channelCount_);
    cache_ = std::move(newCache);
    markersStale_ = true;
}

MCCache SoundEffect::GetPreviewCache()
{
    {
        std::lock_guard<std::mutex> lock(EffectCacheMutex);
        if (cache_.empty() || cache_[0])
            return cache_;
    }
    BuildPreviewCache();
    std::lock_guard<std::mutex> lock(EffectCacheMutex);
    return cache_;
}

// --- processing

void SoundEffect::StartProcessing(const Observer& observer)
{
    PN_ASSERT(NeedsProcessing());
    DoStartProcessing(observer);
}

void SoundEffect::StopProcessing()
{
    PN_ASSERT(NeedsProcessing());
    DoStopProcessing();
}

MCEnsemble SoundEffect::UpdateCache()
{
    PN_ASSERT(NeedsProcessing());
    return DoUpdateCache();
}

bool SoundEffect::TreeProcessed() const
{
    if (treeProcessed_)
        return true;
    // 1: latched, 0: unfinished work here, -1: depends on the dependencies.
    auto state = [](const SoundEffect& node) {
        if (node.treeProcessed_)
            return 1;
        if (node.DoNeedsProcessing() && !node.DoIsProcessed())
            return 0;
        return -1;
    };
    if (state(*this) == 0)
        return false;
    // Depth first with an explicit stack, so that long histories cost no stack.
    struct Frame {
        const SoundEffect* node;
        size_t next;
    };
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.node->dependencies_.size()) {
            const SoundEffect& dependency = *frame.node->dependencies_[frame.next++];
            const int s = state(dependency);
            if (s == 0)
                return false;
            if (s < 0)
                stack.push_back({&dependency, 0});
        } else {
            frame.node->treeProcessed_ = true;
            stack.pop_back();
        }
    }
    return true;
}

MCEnsemble SoundEffect::PendingStep(const SoundEffect& node, PendingMemo& memo)
{
    // The memo first: a node found unfinished in this computation stays so,
    // and asking TreeProcessed again would walk down to the unfinished node.
    auto found = memo.find(&node);
    if (found != memo.end())
        return found->second;
    if (node.TreeProcessed())
        return MCEnsemble(node.ChannelCount());
    MCEnsemble pending = node.DoPendingEnsemble(memo);
    memo[&node] = pending;
    return pending;
}

MCEnsemble SoundEffect::PendingEnsemble() const
{
    // Deepest nodes first, so that every DoPendingEnsemble finds its
    // dependencies in the memo: no recursion, each node once.
    PendingMemo memo;
    std::map<const SoundEffect*, bool> finished;
    ForEachBottomUp(
        *this, [](const SoundEffect& node) { return !node.treeProcessed_; },
        [&](const SoundEffect& node) {
            bool done = !(node.DoNeedsProcessing() && !node.DoIsProcessed());
            for (const SoundEffectPtr& dependency : node.dependencies_)
                done = done && (dependency->treeProcessed_ || finished[dependency.get()]);
            finished[&node] = done;
            if (done)
                node.treeProcessed_ = true; // what TreeProcessed would latch
            else
                memo[&node] = node.DoPendingEnsemble(memo);
        });
    return PendingStep(*this, memo);
}

// --- mapping

bool SoundEffect::TransformPosition(SampleTime& pos, int channel, int dep, bool forward) const
{
    if (channel >= ChannelCount())
        return false;
    return DoTransformPosition(pos, channel, dep, forward);
}

void SoundEffect::TransformPositions(std::vector<SampleTime>& out, SampleTime pos, int channel, int dep) const
{
    if (channel >= ChannelCount())
        return;
    DoTransformPositions(out, pos, channel, dep);
}

// --- base behaviour of the virtual operations

MCEnsemble SoundEffect::DoTransformEnsemble(const MCEnsemble& ens, int dep, bool, bool) const
{
    PN_ASSERT(!dep).Value("dep", dep);
    return ens;
}

bool SoundEffect::DoTransformPosition(SampleTime&, int, int dep, bool) const
{
    PN_ASSERT(!dep).Value("dep", dep);
    return true;
}

void SoundEffect::DoTransformPositions(std::vector<SampleTime>& out, SampleTime pos, int channel, int dep) const
{
    if (DoTransformPosition(pos, channel, dep, true))
        out.push_back(pos);
}

bool SoundEffect::DoNeedsProcessing() const
{
    return false;
}

void SoundEffect::DoStartProcessing(const Observer&)
{
    PN_ASSERT(false).Value("NeedsProcessing()", NeedsProcessing());
}

void SoundEffect::DoStopProcessing()
{
    PN_ASSERT(false).Value("NeedsProcessing()", NeedsProcessing());
}

MCEnsemble SoundEffect::DoUpdateCache()
{
    PN_ASSERT(false).Value("NeedsProcessing()", NeedsProcessing());
    return MCEnsemble(ChannelCount());
}

bool SoundEffect::DoIsProcessed() const
{
    return true;
}

std::string SoundEffect::DoProcessingError() const
{
    return std::string();
}

int64_t SoundEffect::DoSamplesToProcess() const
{
    return 0;
}

int64_t SoundEffect::DoSamplesProcessed() const
{
    return 0;
}

bool SoundEffect::DoHasLiveMarkers() const
{
    return false;
}

MCEnsemble SoundEffect::DoPendingEnsemble(PendingMemo& memo) const
{
    MCEnsemble pending(ChannelCount());
    for (size_t i = 0; i < dependencies_.size(); ++i) {
        const MCEnsemble below = PendingStep(*dependencies_[i], memo);
        pending.Add(DoTransformEnsemble(below, static_cast<int>(i), true, false));
    }
    return pending;
}

// --- markers

std::vector<Marker> SoundEffect::DoComputeMarkers() const
{
    std::vector<Marker> result;
    if (ChannelCount() <= 0)
        return result;
    for (size_t i = 0; i < dependencies_.size(); ++i) {
        for (const Marker& marker : dependencies_[i]->GetMarkers().List()) {
            SampleTime pos = marker.Position();
            if (DoTransformPosition(pos, 0, static_cast<int>(i), true))
                result.emplace_back(pos, marker.Name());
        }
    }
    return result;
}

bool SoundEffect::MarkersOutOfDate() const
{
    return !markers_ || (markersStale_ && !markersSet_);
}

const Markers& SoundEffect::GetMarkers() const
{
    if (MarkersOutOfDate()) {
        // Lists below first, deepest first, so that computing one node's list
        // finds its dependencies' lists ready instead of recursing down a
        // freshly loaded history.
        ForEachBottomUp(
            *this, [](const SoundEffect& node) { return node.MarkersOutOfDate(); },
            [](const SoundEffect& node) { node.UpdateMarkers(); });
    }
    return *markers_;
}

void SoundEffect::UpdateMarkers() const
{
    // Live markers are rare; testing them first spares the walk of TreeProcessed.
    if ((!liveMarkersBelow_ && !DoHasLiveMarkers()) || TreeProcessed())
        markersStale_ = false;
    std::vector<Marker> list = DoComputeMarkers();
    list.insert(list.end(), addedMarkers_.begin(), addedMarkers_.end());
    std::stable_sort(list.begin(), list.end(), MarkerPositionLess);
    // One marker per (position, name): a marker added here that is also
    // inherited is listed once, even when other names share its position.
    std::vector<Marker> unique;
    unique.reserve(list.size());
    size_t runStart = 0;
    for (const Marker& marker : list) {
        if (!unique.empty() && unique.back().Position() != marker.Position())
            runStart = unique.size();
        if (std::find(unique.begin() + static_cast<std::ptrdiff_t>(runStart), unique.end(), marker) == unique.end())
            unique.push_back(marker);
    }
    markers_ = std::make_unique<Markers>(std::move(unique), false);
}

void SoundEffect::SetMarkers(const Markers& markers)
{
    if (GetMarkers() == markers)
        return;
    markers_ = std::make_unique<Markers>(markers);
    markersChanged_ = true;
    markersSet_ = true;
}

void SoundEffect::AddMarkers(const std::vector<Marker>& markers)
{
    Markers working = GetMarkers();
    std::vector<Marker> added;
    added.reserve(markers.size());
    for (const Marker& marker : markers) {
        const int index = working.AddNumbered(marker);
        added.emplace_back(marker.Position(), working.At(index).Name());
    }
    addedMarkers_.insert(addedMarkers_.end(), added.begin(), added.end());
    markersChanged_ = true;
    markersStale_ = true;
}

void SoundEffect::Serialize(Serial::MyValue value) const
{
    DoSerialize(value);
}

} // namespace PN
