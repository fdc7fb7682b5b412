/*
 * Plays a sound through a window in memory: reads turn positions of the data into positions of the
 * played timeline and copy from the cache, while a worker takes the cache's requests, turns them
 * back into positions of the data and stores what it fetched. Both directions use the same
 * mapping, which a change of ranges replaces under a mutex together with a version number. The
 * worker then renews its own copies, and the cache drops blocks requested for the earlier
 * timeline. Start waits on the cache until the worker has delivered enough or has ended.
 */
#include "SoundFile/FeederThread.h"

#include "Utils/ThreadEdge.h"

#include "Utils/BigStackThread.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/Threads.h"

#include <algorithm>
#include <vector>

namespace PN {

// The base class is built first, so it still reads `data`; the initialisers after the move have to
// ask data_ instead. Without data the cache gets length 0.
FeederThread::FeederThread(SoundDataPtr data, const MCEnsemble& ranges, boost::function<void()> finished,
                           bool forwardOnly)
    // Without data it is the placeholder's shape, and as inert.
    : SoundData(data ? data->FrameRate() : 1, data ? data->ChannelCount() : 1,
                data ? data->FrameCounts() : std::vector<SampleTime>{0}),
      data_(std::move(data)),
      ranges_(ranges), scrambling_(ranges.ToSingleChannel()), finishedCallback_(std::move(finished)),
      delayedCall_(std::make_unique<DelayedCallerProxy>(true)),
      cache_(ChannelCount(), data_ ? scrambling_.Length() : 0, forwardOnly)
{
}

FeederThread::FeederThread() : SoundData(1, 1, 0), cache_(1, 0, false) {}

FeederThread::~FeederThread()
{
    // The worker uses delayedCall_ and the callbacks, so it has to be joined before any of them
    // goes away.
    Stop();
    // Error reports still queued for the main thread lapse here.
    delayedCall_.reset();
}

void FeederThread::SetFinishedCallback(boost::function<void()> finished)
{
    finishedCallback_ = std::move(finished);
}

void FeederThread::SetErrorCallback(boost::function<void(const std::string&)> error)
{
    if (!data_)
        return;
    errorCallback_ = std::move(error);
}

void FeederThread::SetPosition(SampleTime sourcePosition)
{
    if (!data_)
        return;
    // SetRanges may run on another thread; the lock keeps the mapping and the position computed
    // from it on the same timeline.
    std::lock_guard<std::mutex> lock(rangesMutex_);
    cache_.SetWantedPosition(scrambling_.ScrambledPosition(sourcePosition));
}

void FeederThread::SetRanges(const MCEnsemble& ranges)
{
    if (!data_)
        return;
    std::lock_guard<std::mutex> lock(rangesMutex_);
    // The reader's place in the sound, taken on the old timeline. A reader at the
    // timeline's end reads its start next.
    const SampleTime length = scrambling_.Length();
    SampleTime wanted = cache_.WantedPosition();
    if (length > 0)
        wanted = ((wanted % length) + length) % length;
    // Has to happen before scrambling_ is replaced: only the old mapping knows which place of the
    // sound the old timeline position meant.
    const SampleTime source = scrambling_.SourcePosition(wanted);

    ranges_ = ranges;
    scrambling_ = Scrambling(ranges.ToSingleChannel());
    ++rangesVersion_;
    // Still under rangesMutex_: a worker that gets a request for the new length waits at that
    // mutex until the new ranges are in place, so it never fetches a new request with the old
    // mapping.
    cache_.SetLength(scrambling_.Length());
    cache_.SetWantedPosition(scrambling_.ScrambledPosition(source));
}

void FeederThread::Start()
{
    if (!data_)
        return;
    // A worker that ended by itself (a failed read) is replaced.
    if (worker_ && workerEnded_.load()) {
        worker_->Join();
        worker_.reset();
    }
    if (!worker_) {
        // Both resets come before the thread exists. A stop flag left set would end the new worker
        // at once, and a late store to workerEnded_ could overwrite the new worker's own true.
        cache_.ClearStop();
        workerEnded_.store(false);
        worker_ = std::make_unique<BigStackThread>([this] { FeederImpl(); });
    }
    cache_.WaitForData();
}

void FeederThread::Stop()
{
    if (!data_ || !worker_)
        return;
    // The worker looks at the flag only between requests, so the join lasts until the current
    // block is fetched and the finished callback has returned.
    cache_.Stop();
    worker_->Join();
    worker_.reset();
}

void FeederThread::TakeUnderrunCounts(int64_t& reads, int64_t& frames)
{
    cache_.TakeUnderrunCounts(reads, frames);
}

int FeederThread::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    const int channels = ChannelCount();
    std::fill_n(interleaved, static_cast<size_t>(count) * static_cast<size_t>(channels), 0.0f);
    // Each played range that overlaps the request is read from its own place on
    // the timeline into its own place in the buffer.
    SampleTime timeline = 0;
    // With ranges 100 to 200 and 500 to 600, a request for 400 frames from 150 reads 50 frames at
    // timeline 50 into the buffer's start and 50 frames at timeline 100 into frame 350; the 300
    // between stay silent.
    for (const Range& range : scrambling_.Ranges()) {
        const SampleTime lo = std::max(range.begin, first);
        const SampleTime hi = std::min(range.end, first + count);
        if (lo < hi)
            cache_.Read(interleaved + (lo - first) * channels, timeline + lo - range.begin, hi - lo);
        timeline += range.end - range.begin;
    }
    return static_cast<int>(count);
}

void FeederThread::DoMLock(PlatformMemoryRegions& regions)
{
    cache_.MLock(regions);
    const auto& ranges = scrambling_.Ranges();
    if (!ranges.empty())
        PlatformMemoryHint(regions, ranges.data(), ranges.size() * sizeof(Range));
}

void FeederThread::FeederImpl()
{
    ConfigureNewThread("FeederThread::FeederImpl()", NewThreadQOS::UserInitiated);
    std::exception_ptr failed;
    if (!RunAtThreadEdge("FeederThread::FeederImpl", [this] { FillLoop(); }, std::source_location::current(), &failed) &&
        errorCallback_) {
        // The queued call owns copies of the callback and the text, so it needs nothing of this
        // object when it runs.
        boost::function<void(const std::string&)> report = errorCallback_;
        delayedCall_->Call([report, failure = ExceptionText(failed)] { report(failure); });
    }
    // Set before the wait is aborted: a Start that saw the worker alive then
    // relies on this abort, one that sees it ended starts a new worker.
    workerEnded_.store(true);
    cache_.AbortWait();
    if (finishedCallback_)
        RunAtThreadEdge("FeederThread::FeederImpl, the finished callback", finishedCallback_);
}

void FeederThread::FillLoop()
{
    const int channels = data_->ChannelCount();
    std::vector<float> block(static_cast<size_t>(BidirectionalCache::kBlockFrames) * static_cast<size_t>(channels));
    MCEnsemble ranges;
    Scrambling scrambling;
    // Differs from the initial rangesVersion_ of 0, so the first pass copies the ranges.
    uint64_t version = ~uint64_t{0};

    for (;;) {
        int count = 0;
        bool forward = true;
        uint64_t generation = 0;
        const SampleTime begin = cache_.WaitForRequest(count, forward, generation);
        if (begin < 0)
            return;
        {
            // Held only for the copy, never during the slow read of the data, because the audio
            // thread may be waiting for it in SetRanges.
            std::lock_guard<std::mutex> lock(rangesMutex_);
            if (version != rangesVersion_) {
                ranges = ranges_;
                scrambling = scrambling_;
                version = rangesVersion_;
            }
        }
        const Scrambling pieces = scrambling.ScrambleRange({begin, begin + count});
        // Backward blocks are stored from their end, since each piece must touch the window's
        // start. Pieces of 200 and 312 frames from 1000 go in as 1200 to 1512, then 1000 to 1200.
        SampleTime position = forward ? begin : begin + pieces.Length();
        for (int k = 0; k < pieces.RangeCount(); ++k) {
            const Range piece = pieces.RangeAt(forward ? k : pieces.RangeCount() - 1 - k);
            const SampleTime frames = piece.end - piece.begin;
            // A short or failed read is padded with silence to the full piece, because the
            // window's bound moves by `frames` whatever was delivered.
            const int got = std::max(data_->GetSamples(block.data(), piece.begin, frames), 0);
            std::fill(block.begin() + static_cast<ptrdiff_t>(got) * channels,
                      block.begin() + static_cast<ptrdiff_t>(frames) * channels, 0.0f);
            // Each channel plays only inside its own ranges.
            for (int c = 0; c < channels; ++c) {
                auto silence = [&](SampleTime from, SampleTime to) {
                    for (SampleTime f = from; f < to; ++f)
                        block[static_cast<size_t>((f - piece.begin) * channels + c)] = 0.0f;
                };
                // The cursor marks how far the channel is settled. For a piece 100 to 200 and an
                // own range 120 to 150, frames 100 to 120 are silenced, the cursor goes to 150,
                // and the rest after the loop. A channel without ranges is silenced whole.
                SampleTime cursor = piece.begin;
                if (c < ranges.ChannelCount()) {
                    const auto& own = ranges.Channel(c).Ranges();
                    auto it = std::partition_point(own.begin(), own.end(),
                                                   [&](const Range& r) { return r.end <= piece.begin; });
                    for (; it != own.end() && it->begin < piece.end; ++it) {
                        silence(cursor, std::max(cursor, it->begin));
                        cursor = std::max(cursor, std::min(it->end, piece.end));
                    }
                }
                silence(cursor, piece.end);
            }
            if (forward) {
                cache_.FillCache(position, block.data(), static_cast<int>(frames), generation);
                position += frames;
            } else {
                position -= frames;
                cache_.FillCache(position, block.data(), static_cast<int>(frames), generation);
            }
        }
    }
}

} // namespace PN
