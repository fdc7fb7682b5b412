#include "Program/RecordingSpeech.h"

#include "Engine/RealTimeSpeech.h"
#include "Speech/SpeechRecognizerEngines.h"
#include "Speech/SpeechRecognizerSource.h"

namespace PN {
namespace {

class RecordingTee : public RealTimeSpeechSource {
public:
    explicit RecordingTee(std::shared_ptr<SpeechRecognizerSource> tee) : tee_(std::move(tee)) {}

    SoundSourcePtr Source() override { return tee_; }
    void FinishInput(const boost::function<void()>& flushed) override { tee_->FinishInput(flushed); }

private:
    std::shared_ptr<SpeechRecognizerSource> tee_;
};

class RecordingSpeechProvider : public RealTimeSpeechProvider {
public:
    // An available engine, an installed model and a catalogue row that allows
    // real time: a model the engine cannot run makes no tee at all.
    bool CanRecognizeInRealTime(const std::string& model) const override
    {
        return PN::CanRecognizeInRealTime(SpeechRecognitionParams(model, false, std::string()));
    }

    std::shared_ptr<RealTimeSpeechSource> Make(SoundSourcePtr recorder, int channel, const std::string& model,
                                               bool useVad, const std::string& language,
                                               SpeechSegmentsCallback segments) override
    {
        // Only the standing batches become markers: a tentative batch is
        // replaced by the next one and would leave markers behind.
        auto tee = std::make_shared<SpeechRecognizerSource>(std::move(recorder), channel, model, useVad, language,
                                                            std::move(segments),
                                                            SpeechRecognizerSource::SegmentsCallback());
        return std::make_shared<RecordingTee>(std::move(tee));
    }
};

} // namespace

std::shared_ptr<RealTimeSpeechProvider> MakeRecordingSpeechProvider()
{
    return std::make_shared<RecordingSpeechProvider>();
}

} // namespace PN
