#pragma once
// An edit node: one immutable state of a document's sound, computed from older
// nodes (its dependencies) or, for a source, a sound of its own. Nodes are made
// on the heap, held through SoundEffectPtr and shared between the states of the
// undo history, so a node changes after construction only in what it caches:
// overview trees, the kept sample data, the processed latch and the markers,
// plus the annotations the scripts attach (imported format, extra data,
// manipulator).
//
// A concrete node overrides the protected Do... operations; the public
// operations without "Do" check their preconditions and call them. Positions
// handed to the mapping operations are frames of the timeline named by `dep`
// and `forward`: forward maps a frame of dependency `dep` onto this node's
// timeline, backward maps one of this node down into dependency `dep`.
//
// Thread use: ChannelCount, FrameRate, Date, Dependencies, BuildSoundData,
// TreeProcessed, BuildPreviewCache and GetPreviewCache may run on any thread
// (the overview trees are guarded, the kept data and the latch are atomic); the
// marker operations and the setters belong to the thread that owns the
// document (the main thread).

#include "MetaData/Marker.h"
#include "PreviewCache/CacheNode.h"
#include "SoundFile/SoundData.h"
#include "Utils/MCEnsemble.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace PN {

namespace Serial {
class MyValue;
class MyConstValue;
} // namespace Serial

class EffectManipulator;
class Markers;
struct ImportedFormat;
class SoundEffect;

using SoundEffectPtr = boost::shared_ptr<SoundEffect>;

// The sample data built for each node during one rendering pass, so that a node
// shared by several parents is rendered once per pass.
using AlreadyBuilt = std::map<const SoundEffect*, SoundDataPtr>;

// The pending ranges already computed for each node during one PendingEnsemble.
using PendingMemo = std::map<const SoundEffect*, MCEnsemble>;

class SoundEffect {
public:
    // Called by a processing node whenever it has new results.
    using Observer = boost::function<void()>;

    virtual ~SoundEffect();

    SoundEffect(const SoundEffect&) = delete;
    SoundEffect& operator=(const SoundEffect&) = delete;

    // --- what every node is
    int ChannelCount() const { return channelCount_; }
    double FrameRate() const { return frameRate_; }
    // The creation number: unique in a run, growing with creation order, so a
    // node's dependencies always have smaller dates than the node.
    int Date() const { return date_; }
    const std::vector<SoundEffectPtr>& Dependencies() const { return dependencies_; }
    // The first dependency, or a null pointer.
    const SoundEffectPtr& Dependency() const;

    // --- annotations
    // The node's format, or the default one (16 bits, no codec) when it has none.
    const PN::ImportedFormat& ImportedFormat() const;
    // Stores a copy; the node then saves its format and tag differences.
    void SetImportedFormat(const PN::ImportedFormat& format);
    bool HasImportedFormat() const { return importedFormat_ != nullptr; }
    bool FormatSetOnNode() const { return formatSetOnNode_; }
    bool MarkersChanged() const { return markersChanged_; }

    boost::any& ExtraData() { return extraData_; }
    void SetExtraData(const boost::any& data) { extraData_ = data; }

    const boost::shared_ptr<EffectManipulator>& Manipulator() const { return manipulator_; }
    void SetManipulator(const boost::shared_ptr<EffectManipulator>& manipulator) { manipulator_ = manipulator; }

    // The slot of the conversion into combined nodes: a converted node refers to
    // itself here. Empty unless that conversion fills it.
    const boost::weak_ptr<SoundEffect>& ConvertedForm() const { return convertedForm_; }
    void SetConvertedForm(const boost::weak_ptr<SoundEffect>& form) { convertedForm_ = form; }

    // --- rendering
    // The node's sample data for this pass: the map's entry when the pass has
    // built it, the kept data of a processed tree, or a new build (kept when the
    // tree turns out processed). `player` asks for data that the player reads in
    // real time; player and other data are kept apart, since a node may build
    // them differently. Exceptions of the builders pass through; the entry
    // stays empty.
    SoundDataPtr BuildSoundData(AlreadyBuilt& built, bool player) const;
    SoundDataPtr MakeSoundData(bool player) const;
    SoundDataPtr BuildPlayerSoundData(AlreadyBuilt& built) const;
    SoundDataPtr MakePlayerSoundData() const;

    // Rebuilds the overview trees (one root per channel) and marks the markers stale.
    void BuildPreviewCache();
    // A copy of the trees, building them first when they were never built.
    MCCache GetPreviewCache();

    // --- background processing
    bool NeedsProcessing() const { return DoNeedsProcessing(); }
    bool IsProcessed() const { return DoIsProcessed(); }
    std::string ProcessingError() const { return DoProcessingError(); }
    int64_t SamplesToProcess() const { return DoSamplesToProcess(); }
    int64_t SamplesProcessed() const { return DoSamplesProcessed(); }
    void StartProcessing(const Observer& observer);
    void StopProcessing();
    // The ranges of the node's output computed since the previous call.
    MCEnsemble UpdateCache();

    // True once this node and everything below it has finished processing;
    // latched, so later calls cost nothing. The walk uses no recursion.
    bool TreeProcessed() const;
    // The ranges of this node's output that are not computed yet anywhere below it.
    MCEnsemble PendingEnsemble() const;

    // --- reading once without processing
    // True when this node's sample data, read now, gives what it would give
    // once processed, for no more work than processing would take: nothing
    // to process, processed, or a node that computes what it reads and can
    // do so now (an edit that keeps no cache file, a resampling). Says
    // nothing of the dependencies.
    bool ReadsAsProcessed() const { return !NeedsProcessing() || IsProcessed() || DoReadsAsProcessed(); }
    // Does on the calling thread what the node still needs before
    // ReadsAsProcessed (a normalisation's scan of its dependency), without
    // starting processing; true when the node then reads as processed. Only
    // on the document's thread, with every dependency reading as processed.
    // Throws what reading the dependencies throws.
    bool PrepareToReadAsProcessed() { return ReadsAsProcessed() || DoPrepareToReadAsProcessed(); }

    // --- position mapping
    MCEnsemble TransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const
    {
        return DoTransformEnsemble(ens, dep, forward, second);
    }
    // False when the channel does not exist or the position has no image.
    bool TransformPosition(SampleTime& pos, int channel, int dep, bool forward) const;
    // Appends every image of a position of dependency `dep` on this node's timeline.
    void TransformPositions(std::vector<SampleTime>& out, SampleTime pos, int channel, int dep) const;

    // --- markers
    // The current list: inherited markers that survive this node's edit and the
    // markers added here, unless a whole list was set on the node.
    const Markers& GetMarkers() const;
    // Replaces the list (unless it is already equal); it is kept as given.
    void SetMarkers(const Markers& markers);
    // Adds markers, numbering empty names and names ending in '#'. All or
    // nothing: a marker that cannot be numbered leaves the node as it was.
    void AddMarkers(const std::vector<Marker>& markers);
    void UpdateMarkers() const;

    // --- saving
    void Serialize(Serial::MyValue value) const;

protected:
    // A source node (no dependencies).
    SoundEffect(int channelCount, double frameRate);
    // A negative channel count or frame rate is the dependency's. A missing
    // dependency is reported and refused (std::invalid_argument).
    SoundEffect(const SoundEffectPtr& dependency, int channelCount, double frameRate);
    // A negative channel count or frame rate is the first dependency's.
    SoundEffect(const std::vector<SoundEffectPtr>& dependencies, int channelCount, double frameRate);

    // For a node whose player data must be new on every build (a read-ahead
    // that each playback drives afresh): neither it nor any node built over it
    // later keeps its player data. Call from the constructor.
    void BuildPlayerDataEachTime() { playerDataEachTime_ = true; }
    // The reading constructor of a saved node; the node takes a fresh date.
    // Throws std::runtime_error for missing keys and for a channel count or
    // frame rate that no sound can have.
    SoundEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);

    // Must return sample data of the node's channel count and frame rate, never null.
    virtual SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const = 0;
    virtual MCCache DoBuildPreviewCache() = 0;
    virtual MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const;
    virtual bool DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const;
    virtual void DoTransformPositions(std::vector<SampleTime>& out, SampleTime pos, int channel, int dep) const;
    virtual bool DoNeedsProcessing() const;
    virtual void DoStartProcessing(const Observer& observer);
    virtual void DoStopProcessing();
    virtual MCEnsemble DoUpdateCache();
    virtual bool DoIsProcessed() const;
    virtual bool DoReadsAsProcessed() const { return false; }
    virtual bool DoPrepareToReadAsProcessed() { return false; }
    virtual std::string DoProcessingError() const;
    virtual int64_t DoSamplesToProcess() const;
    virtual int64_t DoSamplesProcessed() const;
    // The dependencies' markers carried onto this node's timeline, in
    // dependency order; markers without an image are dropped.
    virtual std::vector<Marker> DoComputeMarkers() const;
    // True for nodes whose markers keep growing while they process.
    virtual bool DoHasLiveMarkers() const;
    // The union of the dependencies' pending ranges mapped onto this node.
    virtual MCEnsemble DoPendingEnsemble(PendingMemo& memo) const;
    // The keys every node saves; a concrete node calls it first, then adds its
    // own keys and "id".
    virtual void DoSerialize(Serial::MyValue value) const;

    // The memoised pending ranges of one node, for overrides of DoPendingEnsemble.
    static MCEnsemble PendingStep(const SoundEffect& node, PendingMemo& memo);

private:
    // The process-wide creation counter's next value (the first node of a run has 1).
    static int32_t NextDate();
    // Reports a null dependency and throws std::invalid_argument.
    static void CheckDependency(const SoundEffectPtr& dependency);
    // Copies the first dependency's format and notes live markers below.
    void InitFromDependencies();
    bool MarkersOutOfDate() const;
    // True when a dependency rendered in this pass was found unfinished.
    bool UnfinishedBelow(const AlreadyBuilt& built) const;
    // Calls visit for root and every node below it for which wanted is true,
    // each once, dependencies before the nodes over them; does not descend
    // below a node that is not wanted. Uses no recursion.
    template <typename Wanted, typename Visit>
    static void ForEachBottomUp(const SoundEffect& root, Wanted wanted, Visit visit);

    std::vector<SoundEffectPtr> dependencies_;
    MCCache cache_;        // guarded by the overview mutex
    int channelCount_ = 0; // the size of cache_, fixed at construction
    double frameRate_ = 0;
    int32_t date_ = 0;
    mutable std::atomic<bool> treeProcessed_{false};
    mutable std::atomic<std::shared_ptr<SoundData>> data_;
    mutable std::atomic<std::shared_ptr<SoundData>> playerData_;
    bool playerDataEachTime_ = false;
    boost::any extraData_;
    std::unique_ptr<PN::ImportedFormat> importedFormat_;
    bool formatSetOnNode_ = false;
    mutable std::unique_ptr<Markers> markers_;
    std::vector<Marker> addedMarkers_;
    bool liveMarkersBelow_ = false;
    bool markersChanged_ = false;
    bool markersSet_ = false;
    // Set by BuildPreviewCache on the processor's thread, read by the owner's.
    mutable std::atomic<bool> markersStale_{false};
    boost::shared_ptr<EffectManipulator> manipulator_;
    boost::weak_ptr<SoundEffect> convertedForm_;
};

} // namespace PN
