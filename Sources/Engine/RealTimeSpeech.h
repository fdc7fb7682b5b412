#pragma once
// Real-time speech recognition while recording. The program installs the
// speech layer's provider at start-up (Program/RecordingSpeech.h); without a
// provider there is no real-time model and recordings go on without
// transcription.

#include "SoundFile/SoundSource.h"
#include "Utils/Range.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/function.hpp>

namespace PN {

// A source that passes the recording through and feeds one channel to a recogniser.
class RealTimeSpeechSource {
public:
    virtual ~RealTimeSpeechSource() = default;
    // What the recording node reads in place of the recorder.
    virtual SoundSourcePtr Source() = 0;
    // The input has ended: `flushed` runs once the recogniser is done (at once without one).
    virtual void FinishInput(const boost::function<void()>& flushed) = 0;
};

// Each batch of recognised segments: (frames from the recorder's first frame, text).
using SpeechSegmentsCallback = boost::function<void(const std::vector<std::pair<SampleTime, std::string>>&)>;

class RealTimeSpeechProvider {
public:
    virtual ~RealTimeSpeechProvider() = default;
    virtual bool CanRecognizeInRealTime(const std::string& model) const = 0;
    virtual std::shared_ptr<RealTimeSpeechSource> Make(SoundSourcePtr recorder, int channel, const std::string& model,
                                                       bool useVad, const std::string& language,
                                                       SpeechSegmentsCallback segments) = 0;
};

// Null: no real-time model (the start-up state). Main thread.
void SetRealTimeSpeechProvider(std::shared_ptr<RealTimeSpeechProvider> provider);
std::shared_ptr<RealTimeSpeechProvider> GetRealTimeSpeechProvider();

// False without a provider.
bool CanRecognizeInRealTime(const std::string& model);

} // namespace PN
