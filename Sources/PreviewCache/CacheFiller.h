#pragma once
// Renders one sound in the background: pulls frames from a source, hands each
// block to a destination (normally a sample cache file) and to a tree builder
// that appends it to one overview tree per channel, and publishes the growing
// trees so that the owner can redraw and report progress while it runs.
//
// Three threads: the updater reads the source, the tree thread builds the
// trees and (with a destination) the sending thread feeds the destination; they
// pass blocks round a small ring of reused buffers. The owner builds, starts,
// stops and destroys the filler on its own thread (normally the main thread),
// where the update callback also runs:
//
//   filler_ = std::make_unique<PN::CacheFiller>(channels, frames, source, destination);
//   filler_->SetUpdateCallback([this] { TakeProgress(); });   // calls CurrentState
//   filler_->SetErrorHandler([this](const std::exception& e) { Failed(e); });
//   filler_->Start();

#include "PreviewCache/CacheNode.h"
#include "SoundFile/SoundDestination.h"
#include "SoundFile/SoundSource.h"
#include "Utils/Threads.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/function.hpp>

namespace PN {

class BigStackThread;
class RTCaller;

class CacheFiller {
public:
    // `frameCount` is the sound's length when known in advance, 0 for a live
    // source. `destination` may be null.
    CacheFiller(int channelCount, SampleTime frameCount, SoundSourcePtr source, SoundDestinationPtr destination);
    // Stops the fill when it runs.
    ~CacheFiller();

    CacheFiller(const CacheFiller&) = delete;
    CacheFiller& operator=(const CacheFiller&) = delete;

    // The class each of the fill's threads takes when it starts (utility by default).
    void SetQOS(NewThreadQOS qos);
    // Called on the failing thread with the exception that ended the fill.
    void SetErrorHandler(boost::function<void(const std::exception&)> handler);
    // Runs on the main thread after new trees were published, once for any
    // number of publications until CurrentState takes them; and once more
    // after a failure.
    void SetUpdateCallback(boost::function<void()> callback);

    // Does nothing while the fill's threads exist (until Stop).
    void Start();
    // Asks the fill to stop, tells the source that reading has ended and waits
    // for the threads; no update call runs after it returns. Returns also when
    // a consumer thread has died on an error.
    void Stop();

    // The published trees; [begin, end) is what was appended since the
    // previous call (begin is the previous call's end); `complete` once the
    // source has been read to its end without a stop or a failure, and the
    // destination has taken every frame.
    MCCache CurrentState(SampleTime& begin, SampleTime& end, bool& complete);

private:
    struct Buffer;

    void UpdaterThread();
    void UpdaterLoop();
    void UpdateCacheThread();
    // Moves the trees' full subtrees into the mapped store (when there is
    // one), and with `releasePages` drops the store's pages from memory;
    // false when the store failed, so the fill stops trying.
    static bool MoveFilledToStore(MCCache& trees, bool releasePages);
    void SendBufferThread();
    void ReportError(const std::exception& error);
    void ReportFailure(const std::exception_ptr& failure);
    // A consumer that ends on an error lets the reader go: it would wait for
    // that consumer's buffers for ever.
    void ConsumerFailed();

    NewThreadQOS qos_ = NewThreadQOS::Utility;
    MCCache growingCache_;   // the tree thread's alone
    MCCache publishedCache_; // guarded by stateMutex_
    SampleTime publishedEnd_ = 0;
    SampleTime takenEnd_ = 0;
    const int channelCount_;
    const SampleTime frameCount_;
    const SoundSourcePtr source_;
    const SoundDestinationPtr destination_;
    boost::function<void()> updateCallback_;
    boost::function<void(const std::exception&)> errorHandler_;

    // The ring: buffers own their storage; `next` links them in a circle.
    std::vector<std::unique_ptr<Buffer>> buffers_;
    size_t bufferCapacity_ = 0; // floats, all buffers together
    Buffer* startBuffer_ = nullptr;
    std::mutex ringMutex_; // buffer flags, links, finished_, consumerFailed_
    std::condition_variable filled_;
    std::condition_variable freed_;
    bool finished_ = false;
    bool consumerFailed_ = false;

    SampleTime posInSource_ = 0; // the tree thread's alone
    std::mutex stateMutex_;      // never held together with ringMutex_
    bool updatePending_ = false;
    bool stopRequested_ = false;
    bool complete_ = false;
    int endsSeen_ = 0; // consumers that have taken the end of the source
    int ConsumerCount() const { return destination_ ? 2 : 1; }

    std::unique_ptr<BigStackThread> updaterThread_;
    std::unique_ptr<RTCaller> updateTrigger_;
};

} // namespace PN
