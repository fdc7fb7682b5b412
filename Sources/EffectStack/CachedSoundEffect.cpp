#include "EffectStack/CachedSoundEffect.h"

#include "EffectStack/CachedSoundEffectInternals.h"
#include "EffectStack/SoundInterleaver.h"
#include "EffectStack/UnfinishedCacheData.h"
#include "PreviewCache/CacheFiller.h"
#include "SoundFile/Scrambler.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"
#include "Utils/RunLoopThread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace PN {

namespace {

// Fillers are made, started, stopped and released on a thread of their own,
// in the order asked: making one costs its threads and trees, stopping one
// waits for the slice it is reading, releasing one frees its buffers. Adding
// and undoing edits on the owner's thread therefore stays instant whatever
// the length of the sound.
RunLoopThread& ControlThread();

// At exit, the requests queued so far run before the static objects go: a
// start still queued for a node released just before would otherwise begin
// its filler's threads while the logger and the trigger services they use are
// destroyed. The wait is bounded, so a wedged request cannot hold up the end.
void FinishControlRequestsAtExit()
{
    RunLoopThread& thread = ControlThread();
    if (thread.IsWorkerThread())
        return;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    thread.Post([done] { done->set_value(); });
    finished.wait_for(std::chrono::seconds(10));
}

RunLoopThread& ControlThread()
{
    // Never destroyed: requests may still be queued while the process exits.
    static RunLoopThread* thread = [] {
        auto* made = new RunLoopThread("Cache filler control", NewThreadQOS::Utility);
        std::atexit(FinishControlRequestsAtExit);
        return made;
    }();
    return *thread;
}

// A tree of `frames` frames with nothing computed yet. Trees never change, so
// edits over sounds of one length share one: building it for hours of sound
// would cost every new edit tens of microseconds.
CacheNodePtr EmptyTree(SampleTime frames)
{
    static std::mutex mutex;
    static std::map<SampleTime, CacheNodePtr> trees;
    std::lock_guard<std::mutex> lock(mutex);
    CacheNodePtr& tree = trees[frames];
    if (!tree) {
        if (trees.size() > 64) { // a few lengths are in use at a time
            trees.clear();
            return CacheNodePtr(new CacheNode(frames));
        }
        tree = CacheNodePtr(new CacheNode(frames));
    }
    return tree;
}

SampleTime ConcatenatedLength(const Ensemble& ranges)
{
    SampleTime length = 0;
    for (const Range& r : ranges.Ranges())
        length += r.Length();
    return length;
}

// The whole of a node: every channel from 0 to the length of its tree.
MCEnsemble WholeArea(SoundEffect& dependency)
{
    const MCCache trees = dependency.GetPreviewCache();
    MCEnsemble area(dependency.ChannelCount());
    for (int c = 0; c < area.ChannelCount() && c < trees.ChannelCount(); ++c)
        if (trees[c] && trees[c]->FrameCount() > 0)
            area.Channel(c).Add(Range{0, trees[c]->FrameCount()});
    return area;
}

} // namespace

std::string FrameCountsText(const std::vector<SampleTime>& counts)
{
    std::ostringstream text;
    text << "[";
    for (size_t i = 0; i < counts.size(); ++i)
        text << (i ? ", " : "") << counts[i];
    text << "]";
    return text.str();
}

std::vector<SampleTime> ConcatenatedLengths(const MCEnsemble& area)
{
    std::vector<SampleTime> lengths;
    lengths.reserve(static_cast<size_t>(area.ChannelCount()));
    for (int c = 0; c < area.ChannelCount(); ++c)
        lengths.push_back(ConcatenatedLength(area.Channel(c)));
    return lengths;
}

std::atomic<int>& CacheFormatChoice()
{
    static std::atomic<int> format{static_cast<int>(CacheFormat::Float)};
    return format;
}

// --- construction

CachedSoundEffect::CachedSoundEffect(const SoundEffectPtr& dependency, bool needsCacheFile, bool providesASource)
    : SoundEffect(dependency, -1, -1), link_(std::make_shared<Link>(this))
{
    Init(WholeArea(*dependency), needsCacheFile, providesASource);
}

CachedSoundEffect::CachedSoundEffect(int channelCount, double frameRate, const MCEnsemble& area, bool needsCacheFile,
                                     bool providesASource)
    : SoundEffect(channelCount, frameRate), link_(std::make_shared<Link>(this))
{
    Init(area, needsCacheFile, providesASource);
}

CachedSoundEffect::CachedSoundEffect(const SoundEffectPtr& dependency, int channelCount, double frameRate,
                                     const MCEnsemble& area, bool needsCacheFile, bool providesASource)
    : SoundEffect(dependency, channelCount, frameRate), link_(std::make_shared<Link>(this))
{
    Init(area, needsCacheFile, providesASource);
}

CachedSoundEffect::CachedSoundEffect(const SoundEffectPtr& dependency, const MCEnsemble& area, bool needsCacheFile,
                                     bool providesASource)
    : SoundEffect(dependency, -1, -1), link_(std::make_shared<Link>(this))
{
    Init(area, needsCacheFile, providesASource);
}

CachedSoundEffect::CachedSoundEffect(const std::vector<SoundEffectPtr>& dependencies, int channelCount,
                                     double frameRate, const MCEnsemble& area, bool needsCacheFile,
                                     bool providesASource)
    : SoundEffect(dependencies, channelCount, frameRate), link_(std::make_shared<Link>(this))
{
    Init(area, needsCacheFile, providesASource);
}

CachedSoundEffect::~CachedSoundEffect()
{
    {
        std::lock_guard<std::mutex> lock(link_->mutex);
        link_->node = nullptr;
    }
    // A filler still held here is idle (paused) or was never stopped by a
    // processor; it is stopped and released on the control thread, after
    // whatever was asked of it before. It owns what it reads and reports to
    // the link only.
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    fillerSource_.reset();
    if (filler_) {
        ControlThread().Post([filler = std::move(filler_)]() mutable {
            filler->Stop();
            filler.reset();
        });
    }
}

void CachedSoundEffect::Init(const MCEnsemble& area, bool needsCacheFile, bool providesASource)
{
    PN_ASSERT(needsCacheFile || !providesASource)
        .Value("needsCacheFile", needsCacheFile)
        .Value("providesASource", providesASource);
    area_ = area;
    // The computed frames are counted per channel of the node.
    area_.SetChannelCount(ChannelCount());
    needsCacheFile_ = needsCacheFile || providesASource;
    providesASource_ = providesASource;
    fillerQOS_ = NewThreadQOS::Utility;
    complete_ = false;
    failed_ = false;
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        errorText_.clear();
    }
    rebuildPreview_ = false;
    lastValidPos_ = 0;
    sourceFrameCount_ = 0;
    MCCache trees(ChannelCount());
    const std::vector<SampleTime> lengths = ConcatenatedLengths(area_);
    for (int c = 0; c < trees.ChannelCount(); ++c)
        trees[c] = EmptyTree(lengths[static_cast<size_t>(c)]);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    updatedCache_ = std::move(trees);
}

void CachedSoundEffect::Init() const
{
    if (cacheFile_.load())
        return;
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (rebuildPreview_ || !needsCacheFile_ || cacheFile_.load())
        return;
    AlreadyBuilt built;
    const auto format = static_cast<CacheFormat>(CacheFormatChoice().load());
    std::shared_ptr<SoundCacheFile> file;
    if (providesASource_) {
        SoundSourcePtr source = DoMakeCachedSource(built);
        if (!source)
            throw std::logic_error(std::string("A computed edit gave no source: ") + typeid(*this).name());
        // A file that grows while it is written: the source's length is not known.
        file = std::make_shared<SoundCacheFile>(source->FrameRate(), source->ChannelCount(), format);
    } else {
        SoundDataPtr data = DoMakeCachedData(built, false);
        if (!data)
            throw std::logic_error(std::string("A computed edit gave no sample data: ") + typeid(*this).name());
        const std::vector<SampleTime> expected = MCCacheFrameCounts(UpdatedCache());
        PN_ASSERT(data->FrameCounts() == expected)
            .Value("data->FrameCounts()", FrameCountsText(data->FrameCounts()))
            .Value("MCFrameCounts(updatedCache_)", FrameCountsText(expected))
            .Value("typeid(*this).name()", typeid(*this).name());
        file = std::make_shared<SoundCacheFile>(data->FrameRate(), data->ChannelCount(), data->FrameCounts(), format);
        cachedData_ = std::move(data);
    }
    cacheFile_.store(std::move(file));
}

void CachedSoundEffect::CopyIntoCacheFile(const SoundDataPtr& data) const
{
    Init();
    if (cacheFile_.load() || !data)
        return;
    // Copied without the state lock, which the processor's threads take
    // while the copy runs: a file already in place when the copy ends wins,
    // and the copy goes with its handle (as it does when the copy fails).
    const auto format = static_cast<CacheFormat>(CacheFormatChoice().load());
    auto file = std::make_shared<SoundCacheFile>(data->FrameRate(), data->ChannelCount(), data->FrameCounts(), format);
    const SoundDestinationPtr destination = file->MakeDestination();
    constexpr SampleTime kBlock = 65536;
    std::vector<float> block(static_cast<size_t>(kBlock) * static_cast<size_t>(data->ChannelCount()));
    for (SampleTime at = 0; at < data->MaxFrameCount();) {
        const SampleTime want = std::min(kBlock, data->MaxFrameCount() - at);
        const int got = data->GetSamples(block.data(), at, want);
        if (got != want || destination->AcceptSamples(block.data(), got) != got)
            throw std::runtime_error("The sound of an edit could not be copied into its cache file.");
        at += got;
    }
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (!cacheFile_.load())
        cacheFile_.store(std::move(file));
}

void CachedSoundEffect::MakeFiller(int channels, SampleTime frames, SoundSourcePtr source,
                                   SoundDestinationPtr destination)
{
    auto sliced = std::make_shared<SlicedSource>(std::move(source), providesASource_);
    auto filler = std::make_shared<CacheFiller>(channels, frames, sliced, std::move(destination));
    std::weak_ptr<Link> weakLink = link_;
    // Through the link: the node may be gone when a filler stopped elsewhere reports.
    filler->SetErrorHandler([weakLink](const std::exception& error) {
        if (auto link = weakLink.lock()) {
            std::lock_guard<std::mutex> lock(link->mutex);
            if (link->node)
                link->node->FillingFailed(error);
        }
    });
    filler->SetUpdateCallback([weakLink] {
        if (auto link = weakLink.lock()) {
            Observer observer;
            {
                std::lock_guard<std::mutex> lock(link->mutex);
                if (link->node)
                    observer = link->node->CurrentObserver();
            }
            if (observer)
                observer();
        }
    });
    filler->SetQOS(fillerQOS_);
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    filler_ = std::move(filler);
    fillerSource_ = std::move(sliced);
}

void CachedSoundEffect::StartFilling()
{
    Init();
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (!rebuildPreview_ && filler_)
        return; // a filler left from an unfinished run goes on from where it stopped
    AlreadyBuilt built;
    SoundSourcePtr source;
    int channels = 0;
    SampleTime frames = 0;
    if (providesASource_) {
        source = DoMakeCachedSource(built);
        if (!source)
            throw std::logic_error(std::string("A computed edit gave no source: ") + typeid(*this).name());
        channels = source->ChannelCount();
    } else {
        SoundDataPtr data = cachedData_ ? cachedData_ : DoMakeCachedData(built, false);
        if (!data)
            throw std::logic_error(std::string("A computed edit gave no sample data: ") + typeid(*this).name());
        const std::vector<SampleTime> expected = MCCacheFrameCounts(UpdatedCache());
        PN_ASSERT(data->FrameCounts() == expected)
            .Value("data->FrameCounts()", FrameCountsText(data->FrameCounts()))
            .Value("MCFrameCounts(updatedCache_)", FrameCountsText(expected));
        channels = data->ChannelCount();
        frames = data->MaxFrameCount();
        source = std::make_shared<SoundDataSource>(data, false, 0);
    }
    const std::shared_ptr<SoundCacheFile> file = TheCacheFile();
    MakeFiller(channels, frames, std::move(source), file ? file->MakeDestination() : nullptr);
    rebuildPreview_ = false;
}

SoundCacheFile CachedSoundEffect::CacheFile() const
{
    Init();
    const std::shared_ptr<SoundCacheFile> file = TheCacheFile();
    PN_ASSERT(file);
    if (!file)
        throw std::logic_error("This edit keeps no cache file.");
    return *file;
}

SoundDataPtr CachedSoundEffect::CacheFileData(SampleTime frameCount) const
{
    Init();
    const std::shared_ptr<SoundCacheFile> file = TheCacheFile();
    return file ? file->MakeSoundData(frameCount) : nullptr;
}

bool CachedSoundEffect::HasCacheFile() const
{
    Init();
    return TheCacheFile() != nullptr;
}

MCCache CachedSoundEffect::UpdatedCache() const
{
    std::lock_guard<std::mutex> lock(cacheMutex_);
    return updatedCache_;
}

void CachedSoundEffect::SetUpdatedCache(MCCache trees)
{
    if (!providesASource_) {
        // The filler renders every channel as long as the longest; a shorter
        // channel's tree keeps its own length.
        const std::vector<SampleTime> lengths = ConcatenatedLengths(area_);
        for (int c = 0; c < trees.ChannelCount() && c < static_cast<int>(lengths.size()); ++c) {
            CacheNodePtr& tree = trees[c];
            const SampleTime length = lengths[static_cast<size_t>(c)];
            if (tree && tree->FrameCount() > length)
                tree = tree->SubSet(tree, 0, length);
        }
    }
    std::lock_guard<std::mutex> lock(cacheMutex_);
    updatedCache_ = std::move(trees);
}

void CachedSoundEffect::SetFillerQOS(NewThreadQOS qos)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    fillerQOS_ = qos; // a filler's threads read their class when they start
}

void CachedSoundEffect::SetErrorHandler(const ErrorHandler& handler)
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    errorHandler_ = handler;
}

void CachedSoundEffect::SetUnlinkOnDestroy(bool unlink)
{
    Init();
    if (auto file = TheCacheFile())
        file->SetUnlinkOnDestroy(unlink);
}

void CachedSoundEffect::KeepOpenWithoutName()
{
    Init();
    if (auto file = TheCacheFile())
        file->KeepOpenWithoutName();
}

// --- processing

SoundEffect::Observer CachedSoundEffect::CurrentObserver() const
{
    if (!started_)
        return {}; // a notice of a stopped node belongs to no one
    std::lock_guard<std::mutex> lock(observerMutex_);
    return observer_;
}

void CachedSoundEffect::DoStartProcessing(const Observer& observer)
{
    if (activityCallback_)
        activityCallback_(true);
    {
        std::lock_guard<std::mutex> lock(observerMutex_);
        observer_ = observer;
    }
    started_ = true;
    everStarted_ = true;
    std::weak_ptr<Link> weakLink = link_;
    ControlThread().Post([weakLink] {
        auto link = weakLink.lock();
        if (!link)
            return;
        std::shared_ptr<CacheFiller> filler;
        std::shared_ptr<SlicedSource> source;
        Observer notify;
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            CachedSoundEffect* node = link->node;
            if (!node || !node->started_)
                return; // stopped again meanwhile
            node->PrepareFiller(filler, source, notify);
        }
        if (filler) {
            source->Resume();
            filler->Start(); // a running filler goes on unchanged
        } else if (notify) {
            notify(); // a failed node: the processor completes it
        }
    });
}

void CachedSoundEffect::PrepareFiller(std::shared_ptr<CacheFiller>& filler, std::shared_ptr<SlicedSource>& source,
                                      Observer& notify)
{
    if (!failed_) {
        try {
            StartFilling();
            std::lock_guard<std::recursive_mutex> lock(stateMutex_);
            filler = filler_;
            source = fillerSource_;
            if (!fillerRunning_)
                filler->SetQOS(fillerQOS_); // its threads read it when they start
            fillerRunning_ = true;
            return;
        } catch (const std::exception& e) {
            // Nothing could be computed at all (no cache file, no computing
            // data): the node ends failed, with the reason, like a filler that fails.
            PN_LOG_ERROR << "Starting to compute an edit failed: " << e;
            FillingFailed(e);
        }
    }
    notify = CurrentObserver(); // a failed node is never filled again
}

void CachedSoundEffect::DoStopProcessing()
{
    if (activityCallback_)
        activityCallback_(false);
    started_ = false;
    const bool complete = complete_.load();
    std::weak_ptr<Link> weakLink = link_;
    ControlThread().Post([weakLink, complete] {
        auto link = weakLink.lock();
        if (!link)
            return;
        std::shared_ptr<CacheFiller> filler;
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            CachedSoundEffect* node = link->node;
            if (!node)
                return; // its destructor handed its filler to this thread
            std::lock_guard<std::recursive_mutex> stateLock(node->stateMutex_);
            filler = node->filler_;
            node->fillerRunning_ = false;
            if (complete) {
                // A finished node's filler, computing data and source go for good.
                node->filler_.reset();
                node->fillerSource_.reset();
                node->cachedData_.reset();
            }
        }
        // Not under the link's lock: the filler's threads may be waiting for it to report.
        if (filler)
            filler->Stop();
    });
    if (complete) {
        std::lock_guard<std::mutex> lock(observerMutex_);
        observer_.clear();
    }
    if (complete && needsCacheFile_) {
        activityCallback_.clear();
        DoProcessingStopped();
    }
}

MCEnsemble CachedSoundEffect::DoUpdateCache()
{
    MCEnsemble result(ChannelCount());
    std::shared_ptr<CacheFiller> filler;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex_);
        filler = filler_;
    }
    SampleTime begin = 0, end = 0;
    if (filler) {
        bool finished = false;
        MCCache trees = filler->CurrentState(begin, end, finished);
        SetUpdatedCache(std::move(trees));
        if (finished)
            complete_ = true;
    }
    const bool failed = failed_.load();
    if (failed)
        complete_ = true;
    if (begin != end) {
        const SampleTime last = lastValidPos_.load();
        PN_ASSERT(begin == last).Value("begin", begin).Value("end", end).Value("lastValidPos_", last);
        lastValidPos_ = end;
        result = DoMakeUpdatedEnsemble(Range{begin, end});
    }
    // What will never be computed is redrawn (as void).
    if (failed && !providesASource_)
        result.Add(UnprocessedArea());
    return result;
}

void CachedSoundEffect::FillingFailed(const std::exception& error)
{
    ErrorHandler handler;
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        errorText_ = error.what();
        handler = errorHandler_;
    }
    failed_ = true;
    if (handler)
        handler(error);
}

std::string CachedSoundEffect::DoProcessingError() const
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    return errorText_;
}

int64_t CachedSoundEffect::DoSamplesToProcess() const
{
    if (providesASource_)
        return sourceFrameCount_.load() * ChannelCount();
    return MCCacheMaxFrameCount(UpdatedCache()) * ChannelCount();
}

int64_t CachedSoundEffect::DoSamplesProcessed() const
{
    const int64_t total = DoSamplesToProcess();
    if (complete_)
        return total;
    const int64_t done = lastValidPos_.load() * ChannelCount();
    return providesASource_ ? std::min(done, total) : done;
}

// --- what has been computed

MCEnsemble CachedSoundEffect::AreaRanges(Range range) const
{
    MCEnsemble result(ChannelCount());
    for (int c = 0; c < ChannelCount() && c < area_.ChannelCount(); ++c)
        result.Channel(c) = Scrambling(area_.Channel(c)).ScrambleRange(range).ToEnsemble();
    return result;
}

MCEnsemble CachedSoundEffect::DoMakeUpdatedEnsemble(Range range)
{
    PN_ASSERT(!providesASource_).Msg("This implementation is unlikely to be valid");
    return AreaRanges(range);
}

MCEnsemble CachedSoundEffect::UnprocessedArea() const
{
    const SampleTime done = lastValidPos_.load();
    MCEnsemble pending(ChannelCount());
    for (int c = 0; c < ChannelCount() && c < area_.ChannelCount(); ++c) {
        SampleTime before = 0; // the length of the ranges before this one
        for (const Range& r : area_.Channel(c).Ranges()) {
            if (done < before + r.Length())
                pending.Channel(c).Add(Range{r.begin + std::max<SampleTime>(done - before, 0), r.end});
            before += r.Length();
        }
    }
    return pending;
}

MCEnsemble CachedSoundEffect::DoPendingEnsemble(PendingMemo& memo) const
{
    MCEnsemble pending = SoundEffect::DoPendingEnsemble(memo);
    pending.Add(UnprocessedArea());
    return pending;
}

// --- rendering

SoundDataPtr CachedSoundEffect::MakeAreaData(AlreadyBuilt& built, bool player) const
{
    const SoundEffectPtr& dependency = Dependency();
    PN_ASSERT(dependency);
    if (!dependency)
        throw std::logic_error("A computed edit without a dependency has no area data.");
    MCScrambling scramblings;
    for (int c = 0; c < ChannelCount(); ++c)
        scramblings.push_back(c < area_.ChannelCount() ? Scrambling(area_.Channel(c)) : Scrambling());
    return std::make_shared<SoundScrambler>(dependency->BuildSoundData(built, player), scramblings);
}

SoundDataPtr CachedSoundEffect::DoMakeCachedData(AlreadyBuilt&, bool) const
{
    PN_ASSERT(false).Value("providesASource_", providesASource_);
    return nullptr;
}

SoundSourcePtr CachedSoundEffect::DoMakeCachedSource(AlreadyBuilt&) const
{
    PN_ASSERT(false).Value("providesASource_", providesASource_);
    return nullptr;
}

SoundDataPtr CachedSoundEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    std::shared_ptr<SoundCacheFile> file;
    if (needsCacheFile_) {
        Init();
        file = TheCacheFile();
    }
    SoundDataPtr processed;
    if (!file) {
        processed = DoMakeCachedData(built, player);
    } else if (player) {
        // Playback computes the area on the fly until the file is complete;
        // a streaming node plays what its file holds (the player never waits nor fails).
        processed = providesASource_ ? file->MakeSoundData(0) : DoMakeCachedData(built, true);
    } else if (complete_ && !failed_) {
        processed = file->MakeSoundData(0);
    } else {
        std::weak_ptr<Link> weakLink = link_;
        auto reason = [weakLink]() -> std::string {
            auto link = weakLink.lock();
            if (!link)
                return "This edit was released before its sound was computed.";
            std::lock_guard<std::mutex> lock(link->mutex);
            return link->node ? link->node->MissingFramesReason()
                              : "This edit was released before its sound was computed.";
        };
        processed = std::make_shared<UnfinishedCacheData>(*file, ConcatenatedLengths(area_),
                                                          providesASource_ ? nullptr : DoMakeCachedData(built, false),
                                                          reason);
    }
    if (!processed)
        throw std::logic_error(std::string("A computed edit gave no sample data: ") + typeid(*this).name());
    const SoundEffectPtr& dependency = Dependency();
    PN_ASSERT(dependency);
    if (!dependency)
        throw std::logic_error(std::string("A computed edit without a dependency needs a builder of its own: ") +
                               typeid(*this).name());
    return std::make_shared<SoundInterleaver>(dependency->BuildSoundData(built, player), processed, area_, true, 0,
                                              false);
}

std::string CachedSoundEffect::MissingFramesReason() const
{
    if (failed_) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        return "Computing the sound of this edit failed: " + errorText_;
    }
    if (complete_)
        return {}; // the source ended early: the rest is silence
    return "The sound of this edit is still being computed; finish processing it before reading it.";
}

MCCache CachedSoundEffect::DoBuildPreviewCache()
{
    const SoundEffectPtr& dependency = Dependency();
    PN_ASSERT(dependency);
    if (!dependency)
        return UpdatedCache();
    const MCCache cache = dependency->GetPreviewCache();
    const MCCache cached = UpdatedCache();
    MCCache result = cache;
    if (cached.ChannelCount() == 0) {
        // Stored trees that could not be loaded: the node shows its dependency.
        SetUpdatedCache(result);
        return result;
    }
    PN_ASSERT(cache.ChannelCount() == cached.ChannelCount())
        .Value("cache.ChannelCount()", cache.ChannelCount())
        .Value("cached.ChannelCount()", cached.ChannelCount());
    const SampleTime done = lastValidPos_.load();
    const int channels = std::min({result.ChannelCount(), cached.ChannelCount(), area_.ChannelCount()});
    for (int c = 0; c < channels; ++c) {
        CacheNodePtr& tree = result[c];
        const CacheNodePtr& computed = cached[c];
        if (!tree || !computed)
            continue;
        SampleTime o = 0; // on the concatenated timeline
        for (const Range& r : area_.Channel(c).Ranges()) {
            const SampleTime n = std::min(done - o, r.Length());
            if (n <= 0)
                break;
            // Splicing stays within both trees, whatever they hold.
            PN_ASSERT(r.begin + n <= tree->FrameCount() && o + n <= computed->FrameCount())
                .Value("r.begin + n", r.begin + n)
                .Value("tree->FrameCount()", tree->FrameCount())
                .Value("o + n", o + n)
                .Value("computed->FrameCount()", computed->FrameCount());
            if (r.begin + n > tree->FrameCount() || o + n > computed->FrameCount())
                break;
            tree = tree->Erase(tree, r.begin, r.begin + n);
            tree = tree->Insert(tree, r.begin, computed->SubSet(computed, o, o + n));
            o += n;
        }
    }
    if (failed_ && !providesASource_) {
        // The part that will never be computed shows no waveform.
        const MCEnsemble never = UnprocessedArea();
        for (int c = 0; c < channels; ++c) {
            CacheNodePtr& tree = result[c];
            if (!tree)
                continue;
            for (const Range& r : never.Channel(c).Ranges()) {
                if (r.end > tree->FrameCount())
                    break;
                tree = tree->Erase(tree, r.begin, r.end);
                tree = tree->InsertVoid(tree, r.begin, r.Length());
            }
        }
    }
    return result;
}

// --- process-wide choices

void FlushFillerRequests()
{
    ControlThread().Flush();
}

void SetCacheBitDepth(int bits)
{
    CacheFormatChoice() = static_cast<int>(bits <= 16 ? CacheFormat::Int16 : CacheFormat::Float);
}

} // namespace PN
