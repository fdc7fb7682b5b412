#pragma once
// Stand-ins for what drives a cache filler in the program: the main loop that
// runs posted calls, the edit node that owns the filler, and sources and
// destinations whose behaviour a test controls.

#include "PreviewCache/CacheFiller.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/function.hpp>

namespace PN::Testing {

// Becomes the driver of the main run loop for its life; the test's thread
// (the process's main thread) runs the passes that other threads hand it.
class MainThreadPump {
public:
    MainThreadPump();
    ~MainThreadPump();
    // Runs passes until `done` holds (checked after each) or `limit` has passed; whether it holds.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Runs whatever arrives for `duration`.
    void RunFor(std::chrono::milliseconds duration);

private:
    std::mutex mutex_;
    std::condition_variable handed_;
    std::vector<boost::function<void()>> passes_;
};

// Interleaved frames from memory, in reads of at most `chunk` frames.
class VectorSource : public SoundSource {
public:
    VectorSource(std::vector<float> interleaved, int channels, double rate = 48000, PN::SampleTime chunk = 1 << 30);
    int Reads() const { return reads_; }
    int Stops() const { return stops_; }
    void Stop() override { ++stops_; }

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime numSamples) override;

private:
    std::vector<float> samples_;
    PN::SampleTime position_ = 0;
    PN::SampleTime chunk_;
    std::atomic<int> reads_{0}, stops_{0};
};

// A live source: silence for ever, a block at a time, until stopped.
class EndlessSource : public SoundSource {
public:
    explicit EndlessSource(int channels) : SoundSource(48000, channels) {}
    void Stop() override { stopped_ = true; }
    void Resume() { stopped_ = false; }

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime numSamples) override;

private:
    std::atomic<bool> stopped_{false};
};

// Takes frames into memory; throws after `failAfter` frames when that is not negative.
class MemoryDestination : public SoundDestination {
public:
    MemoryDestination(int channels, double rate = 48000, PN::SampleTime failAfter = -1);
    std::vector<float> Samples() const;

protected:
    int DoAcceptSamples(const float* interleaved, PN::SampleTime numSamples) override;

private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    PN::SampleTime failAfter_;
};

// Does with a filler what the edit model's rendering node does: one filler per
// rendering, progress taken on the main thread from the update callback, each
// range checked to start where the previous one ended, the filler stopped and
// destroyed when the node goes.
class CachedNodeStandIn {
public:
    struct Progress {
        PN::SampleTime begin, end;
        bool complete;
    };

    CachedNodeStandIn(int channels, PN::SampleTime frames, SoundSourcePtr source, SoundDestinationPtr destination);
    ~CachedNodeStandIn();
    void Start() { filler_->Start(); }
    void Stop() { filler_->Stop(); }

    bool Complete() const { return complete_; }
    bool Failed() const { return failed_; }
    const std::string& ErrorText() const;
    const std::vector<Progress>& Updates() const { return updates_; }
    const MCCache& Trees() const { return trees_; }
    int UpdatesOffMainThread() const { return offMainThread_; }
    // Updates taken once the error handler had run.
    int UpdatesAfterFailure() const { return afterFailure_; }
    int RangesNotAdjacent() const { return notAdjacent_; }

private:
    void OnUpdate();

    std::unique_ptr<CacheFiller> filler_;
    std::vector<Progress> updates_;
    MCCache trees_;
    PN::SampleTime lastEnd_ = 0;
    bool complete_ = false;
    std::atomic<bool> failed_{false};
    mutable std::mutex errorMutex_;
    std::string errorText_;
    int offMainThread_ = 0;
    int afterFailure_ = 0;
    int notAdjacent_ = 0;
};

} // namespace PN::Testing
