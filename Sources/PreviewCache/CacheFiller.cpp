/*
 * Turns a sound source into overview trees and, if asked, a stored copy, with one reader and one
 * or two consumers passing blocks round a ring. The reader fills a free buffer, clears its flags
 * under ringMutex_ and wakes the consumers through filled_; a consumer sets its own flag when done
 * and wakes the reader through freed_. A block of zero frames travels the same ring as the end
 * mark, and finished_ lets consumers leave once they have drained it. Progress and completion sit
 * under stateMutex_, where CurrentState takes them. Callbacks must be set before Start, because
 * the threads read them while the setters take no lock.
 */
#include "PreviewCache/CacheFiller.h"

#include "Utils/ThreadEdge.h"

#include "PreviewCache/MappedCacheCache.h"
#include "PreviewCache/PairKernels.h"
#include "Utils/Assert.h"
#include "Utils/BigStackThread.h"
#include "Utils/Logging.h"
#include "Utils/RTCaller.h"

#include <stdexcept>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace PN {

namespace {
// A multiple of 20, so full blocks leave a tree on the edge of a first-level pair: 409600 / 20 =
// 20480 pairs. UpdateCacheThread depends on this for its faster stereo path.
constexpr SampleTime kBlockFrames = 409600;
// Tested before a block is read, so the total can pass it. A stereo block holds 819200 floats:
// after one the ring is still below the limit and may grow, after two it stands at 1638400 and the
// reader must find its next buffer free.
constexpr size_t kRingLimit = 960000;      // floats of buffer capacity before the reader waits
constexpr size_t kUpdaterStack = 0x800000; // 8 MiB
constexpr int kReleaseEvery = 8;           // blocks moved into the store between page releases

// Splits interleaved frames into one vector per channel.
void Deinterleave(const float* in, int channels, SampleTime frames, std::vector<std::vector<float>>& out)
{
    // Both loops share `f`, so the plain one finishes what the vector one leaves: of 10 stereo
    // frames, 0 to 7 go four at a time and 8 and 9 singly. Every vector in `out` must already hold
    // at least `frames` values; longer ones are fine.
    SampleTime f = 0;
#if defined(__SSE2__)
    if (channels == 2) {
        float* left = out[0].data();
        float* right = out[1].data();
        for (; f + 4 <= frames; f += 4) {
            // With a = L0 R0 L1 R1 and b = L2 R2 L3 R3, lanes 0 and 2 of both give L0 L1 L2 L3,
            // and lanes 1 and 3 give the right channel.
            const __m128 a = _mm_loadu_ps(in + 2 * f), b = _mm_loadu_ps(in + 2 * f + 4);
            _mm_storeu_ps(left + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(right + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
#endif
    for (; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(c)][static_cast<size_t>(f)] = in[f * channels + c];
}

#if defined(__SSE2__)
// Stereo frames straight to each channel's first pairs (the least and the
// largest of 20 frames, as the float append computes them), reading the
// frames once where splitting the channels first read them twice and wrote
// them once more. NaN is passed over as there.
void StereoPairs(const float* in, size_t pairCount, PreviewCacheSample* left, PreviewCacheSample* right)
{
    // The strides of 40 floats below are 20 stereo frames, so a different first factor has to stop
    // the build here.
    static_assert(firstOversamplingFactor == 20);
    for (size_t p = 0; p < pairCount; ++p, in += 40) {
        __m128 lo = _mm_set1_ps(PairKernels::kNoMin);
        __m128 hi = _mm_set1_ps(PairKernels::kNoMax);
        for (int k = 0; k < 40; k += 4) {
            const __m128 v = _mm_loadu_ps(in + k); // left, right, left, right
            // The operand order matters: SSE min and max return the second operand when either one
            // is NaN, so the running value must come second or a NaN would replace it.
            lo = _mm_min_ps(v, lo);
            hi = _mm_max_ps(v, hi);
        }
        // Folds the upper half onto the lower. The lanes hold left, right, left, right, so lane 0
        // ends with the left channel's extreme over all 20 frames and lane 1 with the right's.
        lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
        hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
        left[2 * p] = right[2 * p] = emptyPairMin;
        left[2 * p + 1] = right[2 * p + 1] = emptyPairMax;
        PairKernels::MergeFloatPair(left + 2 * p, _mm_cvtss_f32(lo), _mm_cvtss_f32(hi));
        PairKernels::MergeFloatPair(right + 2 * p, _mm_cvtss_f32(_mm_shuffle_ps(lo, lo, 1)),
                                    _mm_cvtss_f32(_mm_shuffle_ps(hi, hi, 1)));
    }
}
#endif

} // namespace

// One block on its way round the ring. While Free() holds, the contents belong to the reader; once
// a flag is cleared they may only be read, until the consumers have set both flags again. The
// flags start true so that a new buffer can be filled at once.
struct CacheFiller::Buffer {
    int frames = 0;           // 0 marks the end of the source
    std::vector<float> data;  // interleaved; frames * channels valid
    bool sent = true;         // passed to the destination (or there is none)
    bool cached = true;       // appended to the trees
    Buffer* next = nullptr;
    bool Free() const { return sent && cached; }
};

CacheFiller::CacheFiller(int channelCount, SampleTime frameCount, SoundSourcePtr source,
                         SoundDestinationPtr destination)
    : channelCount_(channelCount), frameCount_(std::max<SampleTime>(frameCount, 0)), source_(std::move(source)),
      destination_(std::move(destination)), updateTrigger_(std::make_unique<RTCaller>())
{
    // Checked before the trees are built, since a channel count below 1 makes no usable list of
    // trees.
    if (!source_ || channelCount_ < 1)
        throw std::invalid_argument("A sound without a source or without channels cannot be rendered.");
    growingCache_ = MCCache(channelCount_, CacheNodePtr(new CacheNode(SampleTime(0))));
    // The published trees have their full length from the start, so an owner that calls
    // CurrentState before the first block already gets empty trees of frameCount_ frames. The
    // growing ones start at zero because blocks are appended at their end.
    publishedCache_ = MCCache(channelCount_, CacheNodePtr(new CacheNode(frameCount_)));
    if (destination_) {
        PN_ASSERT(source_->FrameRate() == destination_->FrameRate())
            .Value("source_->FrameRate()", source_->FrameRate())
            .Value("destination_->FrameRate()", destination_->FrameRate());
        PN_ASSERT(source_->ChannelCount() == destination_->ChannelCount())
            .Value("source_->ChannelCount()", source_->ChannelCount())
            .Value("destination_->ChannelCount()", destination_->ChannelCount());
    }
}

CacheFiller::~CacheFiller()
{
    // The threads work on this object's members, so they have to be joined before the members go.
    if (updaterThread_)
        Stop();
}

void CacheFiller::SetQOS(NewThreadQOS qos) { qos_ = qos; }

void CacheFiller::SetErrorHandler(boost::function<void(const std::exception&)> handler)
{
    errorHandler_ = std::move(handler);
}

void CacheFiller::SetUpdateCallback(boost::function<void()> callback)
{
    // The copy kept here only tells the threads whether anybody listens; the call itself goes
    // through updateTrigger_.
    updateCallback_ = callback;
    updateTrigger_->Reset(std::move(callback));
}

void CacheFiller::Start()
{
    // The thread object doubles as the "running" mark and is cleared by Stop alone, so a fill that
    // has reached its end still counts as running. Trees and positions are not reset, so a later
    // Start appends behind what is there.
    if (updaterThread_)
        return;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        updatePending_ = false;
        stopRequested_ = false;
        endsSeen_ = 0;
    }
    updateTrigger_->Enable();
    updaterThread_ = std::make_unique<BigStackThread>([this] { UpdaterThread(); }, kUpdaterStack);
}

void CacheFiller::Stop()
{
    if (!updaterThread_)
        return;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Set before the source is told to stop, so that a reader returning from GetSamples finds
        // the request on its next round. Joining the updater is enough, as it joins both consumers
        // before it ends. The trigger is disabled last, when no thread is left to call it.
        stopRequested_ = true;
    }
    source_->Stop();
    updaterThread_->Join();
    updaterThread_.reset();
    updateTrigger_->Disable();
}

MCCache CacheFiller::CurrentState(SampleTime& begin, SampleTime& end, bool& complete)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    begin = takenEnd_;
    end = publishedEnd_;
    complete = complete_;
    // Moves the start of the next range up to this end: with takenEnd_ at 409600 and publishedEnd_
    // at 819200, this call reports [409600, 819200) and the next begins at 819200. Clearing
    // updatePending_ in the same lock lets the next publication call the owner again.
    takenEnd_ = publishedEnd_;
    updatePending_ = false;
    return publishedCache_;
}

void CacheFiller::UpdaterThread()
{
    ConfigureNewThread("CacheFiller::UpdaterThread()", qos_);
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        finished_ = false;
        consumerFailed_ = false;
        // A restart drops the buffers an earlier run added and keeps the storage of the first two,
        // whose capacity is counted anew.
        buffers_.resize(2);
        bufferCapacity_ = 0;
        for (auto& buffer : buffers_) {
            if (!buffer)
                buffer = std::make_unique<Buffer>();
            buffer->sent = buffer->cached = true;
            bufferCapacity_ += buffer->data.capacity();
        }
        buffers_[0]->next = buffers_[1].get();
        buffers_[1]->next = buffers_[0].get();
        startBuffer_ = buffers_[0].get();
    }
    // Declared outside the guarded call so that they can still be joined if it fails, even between
    // the two starts; destroying a joinable std::thread ends the program.
    std::thread treeThread, sendThread;
    const std::exception_ptr failure = CatchAtThreadEdge([&] {
        treeThread = std::thread([this] { UpdateCacheThread(); });
        if (destination_)
            sendThread = std::thread([this] { SendBufferThread(); });
        UpdaterLoop();
    });
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        // Set on every way out of the loop, failures included. Consumers first finish the blocks
        // already handed over and leave only when their next buffer holds nothing for them, so the
        // joins below lose no block that a working consumer could take.
        finished_ = true;
    }
    filled_.notify_all();
    if (treeThread.joinable())
        treeThread.join();
    if (sendThread.joinable())
        sendThread.join();
    if (failure)
        ReportFailure(failure);
}

void CacheFiller::ReportFailure(const std::exception_ptr& failure)
{
    try {
        // Rethrown to get at the exception object; one not derived from std::exception is replaced
        // by a general message, because the handler takes only that type.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        ReportError(e);
    } catch (...) {
        ReportError(std::runtime_error("The sound could not be read."));
    }
}

void CacheFiller::UpdaterLoop()
{
    std::vector<float> readBuffer(static_cast<size_t>(channelCount_) * kBlockFrames, 0.0f);
    Buffer* fill;
    Buffer* following;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        fill = buffers_[0].get();
        following = fill->next;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (stopRequested_)
                return;
        }
        {
            std::unique_lock<std::mutex> lock(ringMutex_);
            // Below the limit `fill` needs no test: it was found free, or newly added, as
            // `following` one round earlier. The total never shrinks, so once waiting has begun it
            // is the rule for every later round.
            if (bufferCapacity_ >= kRingLimit) {
                freed_.wait(lock, [&] { return fill->Free() || consumerFailed_; });
            } else if (!following->Free()) {
                // Below the limit the ring grows instead of waiting.
                buffers_.push_back(std::make_unique<Buffer>());
                Buffer* added = buffers_.back().get();
                // Linked in between `fill` and the busy buffer before `fill` is handed over.
                // Consumers cannot pass `fill` until then, so they meet the new buffer in its
                // right order.
                added->next = following;
                fill->next = added;
                following = added;
            }
            if (consumerFailed_)
                return;
        }

        // Read without a lock, so that consumers go on working meanwhile. Writing to `fill` is
        // sound as well, since nobody else touches it until its flags are cleared below.
        const int n = source_->GetSamples(readBuffer.data(), kBlockFrames);
        const size_t values = static_cast<size_t>(n) * static_cast<size_t>(channelCount_);
        const size_t oldCap = fill->data.capacity();
        fill->frames = n;
        if (fill->data.capacity() == readBuffer.capacity()) {
            // A full-size buffer takes the block without a copy.
            std::swap(fill->data, readBuffer);
            // The vector taken in exchange may be shorter after an earlier short block, and
            // GetSamples needs room for a whole one.
            readBuffer.resize(fill->data.size());
        } else {
            fill->data.assign(readBuffer.begin(), readBuffer.begin() + static_cast<long>(values));
        }
        const size_t newCap = fill->data.capacity();
        PN_ASSERT(newCap >= oldCap).Value("newCap", newCap).Value("oldCap", oldCap);
        {
            std::lock_guard<std::mutex> lock(ringMutex_);
            bufferCapacity_ += newCap - std::min(newCap, oldCap);
            // Clearing the flags under the lock is what hands over `frames` and `data`, so both
            // must be written before. Without a destination `sent` stays true, and the tree thread
            // alone decides when the buffer is free.
            fill->cached = false;
            if (destination_)
                fill->sent = false;
        }
        filled_.notify_all();
        if (n == 0)
            return;
        std::lock_guard<std::mutex> lock(ringMutex_);
        fill = following;
        following = fill->next;
    }
}

void CacheFiller::UpdateCacheThread()
{
    const std::exception_ptr failure = CatchAtThreadEdge([&] {
        ConfigureNewThread("CacheFiller::UpdateCacheThread()", qos_);
        Buffer* buffer;
        {
            std::lock_guard<std::mutex> lock(ringMutex_);
            buffer = startBuffer_;
        }
        std::vector<std::vector<float>> scratch;
        std::vector<PreviewCacheSample> pairs[2];
        bool moveToStore = true;
        int movedBlocks = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(ringMutex_);
                // The flag is looked at again after waking, so blocks filled before finished_ was
                // set are still appended.
                filled_.wait(lock, [&] { return !buffer->cached || finished_; });
                if (buffer->cached)
                    return;
            }
            const SampleTime samples = buffer->frames;
            PN_ASSERT(samples <= 0 || frameCount_ == 0 || posInSource_ + samples <= frameCount_)
                .Value("posInSource_ + samples", posInSource_ + samples)
                .Value("posInSource_", posInSource_)
                .Value("samples", samples)
                .Value("frameCount_", frameCount_);
            bool asPairs = false;
#if defined(__SSE2__)
            // Whole pairs onto trees that end on a pair's edge (every block but a short last one).
            asPairs = channelCount_ == 2 && samples > 0 && samples % firstOversamplingFactor == 0 &&
                      growingCache_[0]->FrameCount() % firstOversamplingFactor == 0 &&
                      growingCache_[1]->FrameCount() % firstOversamplingFactor == 0;
            // Both conditions are needed: 409600 frames onto a tree of 819200 give 20480 whole
            // pairs, while a last block of 1003 leaves 3 frames over and goes through the float
            // path.
            if (asPairs) {
                const size_t count = static_cast<size_t>(samples / firstOversamplingFactor);
                for (auto& p : pairs)
                    p.resize(2 * count);
                StereoPairs(buffer->data.data(), count, pairs[0].data(), pairs[1].data());
                for (int c = 0; c < 2; ++c) {
                    CacheNodePtr& tree = growingCache_[c];
                    tree = tree->Append(tree, pairs[c].data(), firstOversamplingFactor, samples);
                }
            }
#endif
            if (samples > 0 && !asPairs) {
                // One pass over the block splits it into channels, then each channel's tree grows.
                const float* channelData[2] = {buffer->data.data(), nullptr};
                if (channelCount_ > 1) {
                    scratch.resize(static_cast<size_t>(channelCount_));
                    for (auto& s : scratch)
                        if (s.size() < static_cast<size_t>(samples))
                            s.resize(static_cast<size_t>(samples));
                    Deinterleave(buffer->data.data(), channelCount_, samples, scratch);
                }
                for (int c = 0; c < channelCount_; ++c) {
                    const float* in = channelCount_ == 1 ? channelData[0] : scratch[static_cast<size_t>(c)].data();
                    CacheNodePtr& tree = growingCache_[c];
                    tree = tree->Append(tree, in, samples);
                }
            }
            if (samples > 0) {
                // After one failure the store is not tried again in this run. Counting from 1,
                // pages are released with blocks 8, 16 and so on.
                if (moveToStore)
                    moveToStore = MoveFilledToStore(growingCache_, ++movedBlocks % kReleaseEvery == 0);
            }
            posInSource_ += samples;

            // The published trees span the whole sound: what is not rendered yet draws as silence.
            MCCache published = growingCache_;
            // Only the copy is padded, so the growing trees still end where the next block
            // belongs. With a length of 1000000 and 409600 frames done, 590400 are added; a live
            // source has no length and is published as it stands.
            if (frameCount_ != 0)
                for (CacheNodePtr& tree : published)
                    tree = tree->InsertVoid(tree, tree->FrameCount(), frameCount_ - tree->FrameCount());
            bool trigger = false;
            {
                std::lock_guard<std::mutex> lock(stateMutex_);
                publishedCache_ = std::move(published);
                publishedEnd_ = posInSource_;
                // The end of the source is told once, by the last consumer to reach it.
                const bool last = samples == 0 && ++endsSeen_ == ConsumerCount();
                // A failure sets stopRequested_ too, so neither a stopped nor a failed fill counts
                // as complete. With a destination, whichever consumer arrives first raises
                // endsSeen_ to 1 and the second, at 2, completes the fill.
                if (last && !stopRequested_)
                    complete_ = true;
                if (updateCallback_ && (samples > 0 || last)) {
                    trigger = !updatePending_;
                    updatePending_ = true;
                }
            }
            if (trigger)
                updateTrigger_->Call();
            {
                std::lock_guard<std::mutex> lock(ringMutex_);
                // From here the reader may refill the buffer, so its contents must not be used
                // again. `next` is read under the same lock because the reader relinks the ring.
                buffer->cached = true;
                buffer = buffer->next;
            }
            // Waking one is enough, as only the reader waits on freed_.
            freed_.notify_one();
        }
    });
    if (failure) {
        // Frees the reader before the owner's handler runs, so a slow handler does not hold it up.
        ConsumerFailed();
        ReportFailure(failure);
    }
}

bool CacheFiller::MoveFilledToStore(MCCache& trees, bool releasePages)
{
    MappedCacheCache* store = TheMappedCacheCache();
    if (!store)
        return true;
    // A store that cannot take more (a full disk) only costs memory: the
    // trees stay whole on the heap and the fill goes on.
    try {
        for (CacheNodePtr& tree : trees)
            tree = tree->MoveFilledToStore(tree);
        // Appending reads the pairs of the newest moved nodes again, a few
        // pages a block; dropping them costs every thread of the process a
        // flush of its address cache, so it is done now and then.
        if (releasePages)
            store->ReleaseResidentPages();
        store->WriteBack();
        return true;
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "The overview of a sound stays in memory: " << e;
        return false;
    }
}

void CacheFiller::SendBufferThread()
{
    const std::exception_ptr failure = CatchAtThreadEdge([&] {
        ConfigureNewThread("CacheFiller::SendBufferThread()", qos_);
        Buffer* buffer;
        {
            std::lock_guard<std::mutex> lock(ringMutex_);
            buffer = startBuffer_;
        }
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(ringMutex_);
                filled_.wait(lock, [&] { return !buffer->sent || finished_; });
                if (buffer->sent)
                    return;
            }
            // A destination may take fewer frames than it is given; one that takes
            // none has failed, and the sound would otherwise be lost without a word.
            const SampleTime frames = buffer->frames;
            if (frames == 0) {
                // A call with zero frames marks the end for the destination; its result is not
                // looked at, unlike those below.
                destination_->AcceptSamples(buffer->data.data(), 0);
                // The owner learns of completion only once the destination holds every frame.
                bool trigger = false;
                {
                    std::lock_guard<std::mutex> lock(stateMutex_);
                    if (++endsSeen_ == ConsumerCount()) {
                        if (!stopRequested_)
                            complete_ = true;
                        if (updateCallback_) {
                            trigger = !updatePending_;
                            updatePending_ = true;
                        }
                    }
                }
                if (trigger)
                    updateTrigger_->Call();
            }
            for (SampleTime done = 0; done < frames;) {
                // Goes on where the last call left off: if 300000 of 409600 stereo frames are
                // taken, the next call starts 600000 floats in and offers 109600.
                const int taken = destination_->AcceptSamples(buffer->data.data() + done * channelCount_, frames - done);
                if (taken <= 0)
                    throw std::runtime_error("The rendered sound could not be stored.");
                done += taken;
            }
            {
                std::lock_guard<std::mutex> lock(ringMutex_);
                buffer->sent = true;
                buffer = buffer->next;
            }
            freed_.notify_one();
        }
    });
    if (failure) {
        ConsumerFailed();
        ReportFailure(failure);
    }
}

void CacheFiller::ConsumerFailed()
{
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        consumerFailed_ = true;
    }
    freed_.notify_all();
}

void CacheFiller::ReportError(const std::exception& error)
{
    PN_LOG_ERROR << "Rendering a sound failed: " << error;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Ends the reader at its next round and keeps complete_ false. Each consumer reports its
        // own failure, so this can run on two threads, and the handler must bear that; it must not
        // call Stop, which would wait for the very thread it runs on.
        stopRequested_ = true;
    }
    if (errorHandler_) {
        try {
            errorHandler_(error);
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "The error handler of a sound's rendering failed: " << e;
        }
    }
    // Called even when an update is already pending, so that the owner hears of the failure.
    if (updateCallback_)
        updateTrigger_->Call();
}

} // namespace PN
