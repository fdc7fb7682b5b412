#pragma once
// An edit node that transcribes its source into speech markers. Its sound is
// the source's, unchanged; an offline recogniser works through the source's
// first channel in the background, and the node's markers become the source's
// markers without their speech markers plus one speech marker per recognised
// word. Progress, the saved form and resumption all follow from one number:
// the frames transcribed so far. A run that starts part way (after a stop, or
// on a loaded node) keeps the words before that frame and replaces the rest.
// Saved with the identifier "speech-recognition".
//
// Everything but the background processor's reads of the progress runs on the
// main thread, where the recogniser reports.

#include "EffectStack/SoundEffect.h"
#include "Speech/SpeechRecognizer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace PN {

class SpeechRecognitionEffect : public SoundEffect {
public:
    // An empty language is filled from the model's engine.
    SpeechRecognitionEffect(const SoundEffectPtr& source, const std::string& model, bool useVad,
                            const std::string& language);
    // Every key must be present ("key not present in MyValue" otherwise).
    SpeechRecognitionEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~SpeechRecognitionEffect() override;

    const SpeechRecognitionParams& Params() const { return params_; }
    SampleTime FramesProcessed() const { return samplesProcessed_; }

    static const char* const kNotAvailable;

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    bool DoNeedsProcessing() const override { return true; }
    void DoStartProcessing(const Observer& observer) override;
    void DoStopProcessing() override;
    MCEnsemble DoUpdateCache() override;
    bool DoIsProcessed() const override;
    std::string DoProcessingError() const override;
    int64_t DoSamplesToProcess() const override;
    int64_t DoSamplesProcessed() const override;
    bool DoHasLiveMarkers() const override { return true; }
    MCEnsemble DoPendingEnsemble(PendingMemo& memo) const override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    void OnSegments(const std::vector<SpeechSegment>& batch, bool final, bool tentative);
    void OnError(const std::string& text);
    // The source's length: the longest channel of its overview.
    SampleTime FrameCount() const;

    SpeechRecognitionParams params_;
    Observer observer_;
    // Read by the processor's updater thread.
    std::atomic<SampleTime> samplesProcessed_{0};
    mutable std::atomic<SampleTime> frameCount_{-1};
    boost::function<void()> stopRecognizer_;
    std::unique_ptr<Markers> ownMarkers_;
    // Where the running recogniser started; its first batch replaces the
    // speech markers from there on.
    SampleTime runStart_ = 0;
    bool firstBatchOfRun_ = false;
    // Why the run ended early; the node still counts as processed.
    std::string error_;
};

// Adds the reading factory of "speech-recognition" to the edit model's registry.
void RegisterSpeechRecognitionEffect();

} // namespace PN
