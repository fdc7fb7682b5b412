#pragma once
// The base of every edit node whose samples are computed (gain, fades,
// filters, plug-ins, resampling, inserted recordings) rather than re-arranged.
// A computed node computes new samples only inside its area, one set of ranges
// per channel; everywhere else it plays its first dependency unchanged.
//
// The computation runs in the background: when the processor starts the node,
// a cache filler pulls the computed samples from the node's computing data (or
// source), writes them to the node's sample cache file and builds overview
// trees of them; the processor takes the newly computed ranges with
// UpdateCache and redraws from the node's trees, in which the computed frames
// are spliced into the dependency's.
//
// Concatenated area timeline: for each channel, the area's ranges laid end to
// end. The cache file, the node's own trees (UpdatedCache) and the progress
// count (LastValidPos) count frames on it, never on the node's output
// timeline.
//
// A subclass supplies the computation through DoMakeCachedData (random
// access: its frames are the area's frames on the concatenated timeline; it
// may start from MakeAreaData) or DoMakeCachedSource (streaming, for nodes
// that provide a source), and may replace the builders or the position maps.
//
// Reading outside playback never gives silence for frames not yet computed:
// those are computed on the spot (random-access nodes) or the read fails with
// an error naming the reason (streaming nodes). The player computes the area
// on the fly until the cache is complete.
//
// Threads: the processor starts and stops the node on its owner thread, takes
// progress on its updater thread; the filler's notices arrive on the main
// thread; sample data may be built on any thread. The filler itself is made,
// started, stopped and released on a control thread, in the order asked, so
// that none of that work (threads, buffers, waiting for a read in flight)
// falls on the owner's thread. The node guards what these share.

#include "EffectStack/SoundEffect.h"
#include "SoundFile/SoundCacheFile.h"
#include "SoundFile/SoundSource.h"
#include "Utils/Threads.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <boost/function.hpp>

namespace PN {

class CacheFiller;

class CachedSoundEffect : public SoundEffect {
public:
    using ErrorHandler = boost::function<void(const std::exception&)>;
    using ActivityCallback = boost::function<void(bool)>;

    ~CachedSoundEffect() override = 0;

    // Stores the area and the two flags and resets the progress: the node's own
    // trees become empty trees as long as each channel's concatenated timeline.
    // A node that provides a source must keep a cache file.
    void Init(const MCEnsemble& area, bool needsCacheFile, bool providesASource);
    // Creates the cache file (and the computing data) when the node keeps one
    // and has none yet; every operation that needs the file runs it first.
    void Init() const;
    // Makes the filler (not started) unless one is left from an unfinished run.
    void StartFilling();

    // The cache file; asserted to exist.
    SoundCacheFile CacheFile() const;
    // The file's sample data with `frameCount` frames in every channel (0: the
    // file's own count), or null when the node keeps no file.
    SoundDataPtr CacheFileData(SampleTime frameCount = 0) const;
    bool HasCacheFile() const;

    // The node's own trees, on the concatenated timeline.
    MCCache UpdatedCache() const;
    const MCEnsemble& Area() const { return area_; }
    bool ProvidesASource() const { return providesASource_; }
    // Frames of the concatenated timeline computed so far (all channels).
    SampleTime LastValidPos() const { return lastValidPos_.load(); }
    // The part of the area not computed yet, one ensemble per channel.
    MCEnsemble UnprocessedArea() const;

    // What a streaming node will deliver, for the progress figures.
    void SetSourceFrameCount(SampleTime frames) { sourceFrameCount_ = frames; }
    // The thread class of the filler's threads from their next start.
    void SetFillerQOS(NewThreadQOS qos);
    // Called on the filler's thread with the exception that ended filling.
    void SetErrorHandler(const ErrorHandler& handler);
    // Called with true when processing starts and false when it stops.
    void SetActivityCallback(const ActivityCallback& callback) { activityCallback_ = callback; }
    void SetUnlinkOnDestroy(bool unlink);
    void KeepOpenWithoutName();

protected:
    // One dependency; the area is the whole of it (every channel from 0 to
    // the length of its overview tree).
    CachedSoundEffect(const SoundEffectPtr& dependency, bool needsCacheFile, bool providesASource);
    // No dependency (a subclass then needs builders of its own).
    CachedSoundEffect(int channelCount, double frameRate, const MCEnsemble& area, bool needsCacheFile,
                      bool providesASource);
    CachedSoundEffect(const SoundEffectPtr& dependency, int channelCount, double frameRate, const MCEnsemble& area,
                      bool needsCacheFile, bool providesASource);
    CachedSoundEffect(const SoundEffectPtr& dependency, const MCEnsemble& area, bool needsCacheFile,
                      bool providesASource);
    CachedSoundEffect(const std::vector<SoundEffectPtr>& dependencies, int channelCount, double frameRate,
                      const MCEnsemble& area, bool needsCacheFile, bool providesASource);
    // Restores a saved node: "area" and "provides-a-source" are required; a
    // saved "cache-file" is linked again, and saved overview trees are loaded
    // when the process has the store they name. Throws when a required key is
    // missing or the saved file cannot be linked. `cacheChannels` is the
    // file's channel count when it keeps other channels than the node's
    // (-1: the node's).
    CachedSoundEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies,
                      int cacheChannels = -1);

    // The first dependency's samples of the area, on the concatenated timeline.
    SoundDataPtr MakeAreaData(AlreadyBuilt& built, bool player) const;
    // For a node that keeps no cache file but has to be saved: writes
    // `data` (its computed frames, as DoMakeCachedData gives them) into a new
    // cache file now, which the node saves from then on, so that a restore
    // finds the samples. Nothing when the node has a file already. Throws
    // what reading or writing throws; the node is then as it was.
    void CopyIntoCacheFile(const SoundDataPtr& data) const;

    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    bool DoNeedsProcessing() const override { return true; }
    void DoStartProcessing(const Observer& observer) override;
    void DoStopProcessing() override;
    MCEnsemble DoUpdateCache() override;
    bool DoIsProcessed() const override { return complete_.load(); }
    // Without a cache file, processing only builds the node's trees: what it
    // reads is computed the same way before and after.
    bool DoReadsAsProcessed() const override { return !needsCacheFile_ && !providesASource_ && !failed_.load(); }
    std::string DoProcessingError() const override;
    // Filling the cache file failed: reads of the missing frames fail too.
    bool FillingHasFailed() const { return failed_.load(); }
    // Whether the cache file exists yet (HasCacheFile makes it first).
    bool CacheFileMade() const { return cacheFile_.load() != nullptr; }
    // Whether processing was ever started: its filler may be on its way.
    bool ProcessingEverStarted() const { return everStarted_.load(); }
    int64_t DoSamplesToProcess() const override;
    int64_t DoSamplesProcessed() const override;
    MCEnsemble DoPendingEnsemble(PendingMemo& memo) const override;
    void DoSerialize(Serial::MyValue value) const override;

    // The output ranges of a range of the concatenated timeline.
    virtual MCEnsemble DoMakeUpdatedEnsemble(Range range);
    // The computed samples of the area, on the concatenated timeline, one
    // frame count per channel: the lengths of the channels' area ranges.
    virtual SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const;
    // The computed samples as a stream, for nodes that provide a source.
    virtual SoundSourcePtr DoMakeCachedSource(AlreadyBuilt& built) const;
    // Called once processing has completed into the cache file: a subclass
    // drops what it needed only for computing.
    virtual void DoProcessingStopped() {}

private:
    struct Link;
    class SlicedSource;

    // Makes the node's filler of the source: the filler reads it in slices,
    // so that stopping takes effect within a slice, and its callbacks reach
    // the node through the link.
    void MakeFiller(int channels, SampleTime frames, SoundSourcePtr source, SoundDestinationPtr destination);
    // The filler's error handler (on the failing thread).
    void FillingFailed(const std::exception& error);
    // The observer the filler's notices go to: none while the node is stopped.
    Observer CurrentObserver() const;
    // Why frames the cache file lacks cannot be read; empty when they are silence.
    std::string MissingFramesReason() const;
    // On the control thread: the filler to start, or (for a failed node) the observer to tell.
    void PrepareFiller(std::shared_ptr<CacheFiller>& filler, std::shared_ptr<SlicedSource>& source,
                       Observer& notify);
    // Node frames of the concatenated frames [begin, end) of each channel.
    MCEnsemble AreaRanges(Range range) const;
    void SetUpdatedCache(MCCache trees);
    std::shared_ptr<SoundCacheFile> TheCacheFile() const { return cacheFile_.load(); }

    // Five locks, taken in this order (outermost first): link_->mutex (the
    // filler's callbacks reach the node through it), stateMutex_, then one of
    // errorMutex_, observerMutex_ and cacheMutex_, under which nothing else is
    // taken. stateMutex_ is recursive because Init() const takes it and is
    // reached again on the same thread through the node's own builders
    // (DoMakeCachedSource, DoMakeCachedData) while StartFilling or Init holds it.
    ActivityCallback activityCallback_;
    mutable std::mutex observerMutex_;
    Observer observer_; // guarded by observerMutex_: set on the owner's thread, called on the main thread
    // Created once, by Init() const on whichever thread needs it first.
    mutable std::atomic<std::shared_ptr<SoundCacheFile>> cacheFile_;
    // Guards the creation of the file, cachedData_, the filler and its source,
    // fillerRunning_ and rebuildPreview_. The filler is made, started and
    // stopped on the control thread, in the order the owner asked.
    mutable std::recursive_mutex stateMutex_;
    std::shared_ptr<CacheFiller> filler_;         // guarded by stateMutex_
    std::shared_ptr<SlicedSource> fillerSource_; // guarded by stateMutex_
    bool fillerRunning_ = false;                  // guarded by stateMutex_
    mutable std::mutex errorMutex_;
    ErrorHandler errorHandler_; // guarded by errorMutex_
    std::atomic<bool> failed_{false};
    std::string errorText_; // guarded by errorMutex_
    mutable SoundDataPtr cachedData_; // guarded by stateMutex_
    NewThreadQOS fillerQOS_ = NewThreadQOS::Utility;
    std::atomic<bool> complete_{false};
    std::atomic<bool> everStarted_{false};
    mutable std::mutex cacheMutex_;
    MCEnsemble area_;
    MCCache updatedCache_; // guarded by cacheMutex_
    std::atomic<SampleTime> lastValidPos_{0};
    bool needsCacheFile_ = false;
    bool providesASource_ = false;
    std::atomic<SampleTime> sourceFrameCount_{0};
    bool rebuildPreview_ = false; // guarded by stateMutex_
    // Whether the processor has the node started; notices of a stopped node are dropped.
    std::atomic<bool> started_{false};
    std::shared_ptr<Link> link_;
};

// Returns once every start, stop and release of a filler asked for so far has
// been carried out: released edits have then given back their cache files
// (the program calls it before it exits).
void FlushFillerRequests();

// The sample format of new cache files: 16-bit integers for 16 bits or less,
// else 32-bit floats (the choice until this is called).
void SetCacheBitDepth(int bits);
// 16 or 32: the format of the most recent cache file at or below the node; 32 without one.
int LatestCacheBitDepth(const SoundEffectPtr& node);
// Whether the node or any node below it keeps a cache file with fewer frames
// written than it should hold.
bool HasIncompleteCacheFile(const SoundEffectPtr& node);
// For a computed node with a cache file: keep the file when the handle goes,
// delete it, or keep it open without a name; otherwise nothing.
void KeepCacheFile(const SoundEffectPtr& node);
void DiscardCacheFile(const SoundEffectPtr& node);
void KeepCacheFileOpen(const SoundEffectPtr& node);

} // namespace PN
