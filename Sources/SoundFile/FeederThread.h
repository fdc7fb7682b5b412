#pragma once
// The playback read-ahead. A FeederThread is a SoundData of the same shape as
// the data it plays; its reads are answered from a memory window that a worker
// thread keeps filled from the real data ahead of (and, unless forward-only,
// behind) the play position, so that the audio thread never waits for a disk
// or a slow edit chain:
//
//   auto feeder = std::make_shared<PN::FeederThread>(data, selection, nullptr, false);
//   feeder->SetPosition(start);
//   feeder->Start();                          // returns with the pre-roll buffered
//   feeder->GetSamples(out, position, 512);   // audio thread: no lock, no allocation
//   feeder->Stop();
//
// The played timeline is the concatenation of the selection's ranges (all
// channels merged), so a multi-range selection plays gap-free and a loop wraps
// from its end to its start. Frames that are not in the window when the audio
// thread needs them come out as silence and are counted (TakeUnderrunCounts).
// Channels play only inside their own ranges of the selection.
//
// Threads: the control thread constructs, positions, starts, stops and
// destroys; the worker fetches; the audio thread reads and may call SetRanges
// between its reads (never while another thread reads).

#include "SoundFile/FeederThreadCache.h"
#include "SoundFile/Scrambling.h"
#include "SoundFile/SoundData.h"
#include "Utils/MCEnsemble.h"
#include "Utils/RTEntry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/function.hpp>

namespace PN {

class BigStackThread;
class DelayedCallerProxy;

class FeederThread : public SoundData {
public:
    // `finished` runs on the worker when it ends. The player and the feeder node
    // pass forwardOnly false, a document window true. A null `data` makes an
    // inert feeder like the placeholder.
    FeederThread(SoundDataPtr data, const MCEnsemble& ranges, boost::function<void()> finished, bool forwardOnly);
    // The inert placeholder: one channel of 0 frames, no data. Start, Stop,
    // SetRanges and SetPosition do nothing on it; it must not be read.
    FeederThread();
    ~FeederThread() override;

    bool HasNoData() const { return !data_; }

    // Replace the callbacks; not while the worker runs.
    void SetFinishedCallback(boost::function<void()> finished);
    // Receives the text of a worker failure, on the main thread.
    void SetErrorCallback(boost::function<void(const std::string&)> error);

    // Where playback goes on, as a position of the data (mapped onto the
    // timeline: a gap goes to the next range, the end to the timeline's end).
    void SetPosition(SampleTime sourcePosition);
    // New ranges; playback goes on at the same place of the sound. The window is
    // emptied at once, so the next reads miss until the worker has refilled it.
    void SetRanges(const MCEnsemble& ranges);

    // Starts the worker (again, after Stop or after a failure) and returns once
    // the pre-roll (22,050 frames, or the whole timeline when shorter) lies
    // ahead of the position, or the worker has ended.
    void Start();
    // Ends the worker and waits for it; the window keeps what it holds.
    void Stop();

    // The reads that lacked a frame and the frames played as silence since the
    // last call; both start again from 0.
    void TakeUnderrunCounts(int64_t& reads, int64_t& frames);

    // The window, for the player's diagnostics and for tests.
    BidirectionalCache& Cache() { return cache_; }

protected:
    // Positions of the data. Each played range's frames land at their own place
    // in the buffer; frames outside the played ranges are silence. Always
    // returns `count`.
    PN_RT_ENTRY int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;
    void DoMLock(PlatformMemoryRegions& regions) override;

private:
    void FeederImpl();
    void FillLoop();

    SoundDataPtr data_;
    std::mutex rangesMutex_; // guards ranges_, scrambling_ and rangesVersion_ against the worker's copy
    MCEnsemble ranges_;
    Scrambling scrambling_;
    uint64_t rangesVersion_ = 0;
    boost::function<void()> finishedCallback_;
    boost::function<void(const std::string&)> errorCallback_;
    std::unique_ptr<DelayedCallerProxy> delayedCall_;
    BidirectionalCache cache_;
    std::unique_ptr<BigStackThread> worker_;
    std::atomic<bool> workerEnded_{false};
};

using FeederThreadPtr = std::shared_ptr<FeederThread>;

} // namespace PN
