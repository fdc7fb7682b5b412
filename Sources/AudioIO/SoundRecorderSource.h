#pragma once
// A recording read as a sound source at the document's frame rate. The source
// owns its recorder and the chain from the recorder's destination to the
// reader: a ring buffer at the input's rate, a rate converter when the rates
// differ, and blocks of 50 ms. When the input's rate changes during a plain
// recording, a new recorder takes over and readers go on with its chain once
// the old one is drained.
//
//   auto source = std::make_shared<PN::SoundRecorderSource>(44100, {0, 1}, false, nullptr, recorder);
//   source->Record(update, 0, onError);       // main thread
//   source->GetSamples(block, 4096);          // the reader's thread; waits for input
//   source->Stop();                           // readers get what is left, then the end
//
// Everything but reading is for the main thread.

#include "AudioIO/SoundRecorder.h"
#include "SoundFile/SoundData.h"
#include "SoundFile/SoundSource.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <boost/function.hpp>

namespace PN {

class LoudnessMeter;
class RingBuffer;

class SoundRecorderSource : public SoundSource {
public:
    // `preRollData` (may be null) is what the monitor plays while the recording starts.
    SoundRecorderSource(double frameRate, const std::vector<int>& inputChannels, bool playThrough,
                        SoundDataPtr preRollData, SoundRecorderPtr recorder);
    // Stops a recording still running; failures are logged.
    ~SoundRecorderSource() override;

    // `limit` in this source's frames, 0 for none. Throws what the recorder's Record throws.
    void Record(boost::function<void()> update, SampleTime limit, boost::function<void(const std::string&)> onError);
    // Final: the recorder goes, the counts freeze and readers reach the end.
    void Stop();

    void SetPaused(bool paused);
    bool IsPaused() const;
    bool IsRecording() const;
    bool LimitReached() const;
    // The current recorder's meter; an idle one after Stop.
    LoudnessMeter& Meter();
    void SetPlayThrough(bool on);

    // The input stream's rate (the current recorder's).
    double DeviceFrameRate() const;
    // In the current recorder's frames.
    SampleTime SamplesRecorded() const;
    SampleTime SamplesSeen() const;
    bool TakeGlitches(std::vector<RecordingGlitch>& out);

protected:
    int DoGetSamples(float* out, SampleTime frames) override;

private:
    struct Chain {
        RingBuffer* ring;
        SoundSourcePtr source;
    };
    Chain BuildChain(const SoundRecorderPtr& recorder, const SoundSourcePtr& preRoll, bool keepDeviceRate);
    void OnInputRateChange(const std::string& message);
    void ReplaceRecorder();
    // A recorder's rate-change report; it cannot outlive this source, since
    // stopping the recorder cancels its reports.
    boost::function<void(const std::string&)> RateChangeHandler();

    SoundRecorderPtr recorder_;
    RingBuffer* ring_ = nullptr;
    SoundSourcePtr chain_; // the reader's
    SampleTime finalRecorded_ = 0;
    SampleTime finalSeen_ = 0;
    std::vector<int> inputChannels_;
    bool playThroughOn_;
    bool hasPreRoll_;
    SampleTime limit_ = 0;
    boost::function<void()> update_;
    boost::function<void(const std::string&)> onError_;
    std::mutex chainMutex_;
    std::deque<SoundSourcePtr> pendingChains_; // guarded by chainMutex_
    SampleTime recordedOffset_ = 0;
    SampleTime seenOffset_ = 0;
    std::vector<RecordingGlitch> carriedGlitches_;
    double deviceFrameRate_; // the newest recorder's, kept after Stop
};

// Input rate changes that recorder sources have been told of since start-up.
int InputRateChangeCount();

} // namespace PN
