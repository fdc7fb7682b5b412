#pragma once
// What the real-time recognisers share: samples from the recording side go
// through a RealtimeInput to one worker thread, which the subclass's Work
// runs and which takes them converted to the models' 16 kHz; results and errors reach the callbacks on the main thread and are
// dropped once a stop has been asked for. The worker holds the recogniser
// alive, so Stop never waits for an inference to end.

#include "Speech/LinearResampler.h"
#include "Speech/RealtimeInput.h"
#include "Speech/SpeechRecognizer.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/enable_shared_from_this.hpp>

namespace PN {

class RealtimeWorkerRecognizer : public RealtimeSpeechRecognizer,
                                 public boost::enable_shared_from_this<RealtimeWorkerRecognizer> {
public:
    ~RealtimeWorkerRecognizer() override;

    // Must be owned by a boost::shared_ptr before Start.
    void Start() override;
    void Stop() override;
    void FinishInput() override;

    // Samples accepted and not yet taken by the worker.
    size_t PendingSampleCount() const { return input_.PendingCount(); }

protected:
    // `threadName` names the worker; a failure that escapes Work is reported
    // as `failurePrefix` followed by its text.
    RealtimeWorkerRecognizer(int channelCount, double frameRate, std::string threadName, std::string failurePrefix,
                             SpeechRecognitionParams::SegmentCallback segmentCallback,
                             SpeechRecognitionParams::ErrorCallback errorCallback);

    int DoAcceptSamples(const float* samples, SampleTime count) override;

    // The worker's body; it returns when the input is finished and recognised,
    // on a stop (input_.Take answers false) or after PostError.
    virtual void Work() = 0;

    // The rate of the samples that TakeConverted hands on.
    static constexpr int kModelRate = 16000;

    // Worker: waits for recorded samples and hands them to `feed` at
    // kModelRate. Once the input is finished the converter's last samples
    // follow in a call of their own (so the end of the recording is heard)
    // and `finished` is set; the worker must not take again after that.
    // False on a stop.
    bool TakeConverted(const std::function<void(const std::vector<float>&)>& feed, bool& finished);

    // Every error ends the worker; from then on samples are dropped at once.
    void PostError(const std::string& message);
    void PostSegments(std::vector<SpeechSegment> batch, bool final, bool tentative);
    // On the main thread: the segment callback unless a stop came first.
    void DeliverSegments(const std::vector<SpeechSegment>& batch, bool final, bool tentative);

    template <class Derived> boost::shared_ptr<Derived> SharedThis()
    {
        return boost::static_pointer_cast<Derived>(shared_from_this());
    }

    RealtimeInput input_;

private:
    static void ThreadFunc(boost::shared_ptr<RealtimeWorkerRecognizer> self);
    void ReportError(const std::string& message);

    LinearResampler resampler_; // worker only
    const std::string threadName_;
    const std::string failurePrefix_;
    SpeechRecognitionParams::SegmentCallback segmentCallback_;
    SpeechRecognitionParams::ErrorCallback errorCallback_;
    std::thread worker_;
};

} // namespace PN
