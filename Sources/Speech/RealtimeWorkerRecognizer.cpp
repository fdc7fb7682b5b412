/*
 * Runs a subclass's Work on its own thread and carries samples in and results out. Samples queue
 * in input_, TakeConverted resamples them on the worker, and PostSegments and PostError pass
 * results to the main thread. The thread and each posted call hold a shared pointer to the object,
 * so it outlives them without being joined.
 */
#include "Speech/RealtimeWorkerRecognizer.h"

#include "Utils/Assert.h"
#include "Utils/DelayedCall.h"
#include "Utils/ThreadEdge.h"
#include "Utils/Threads.h"

namespace PN {

RealtimeWorkerRecognizer::RealtimeWorkerRecognizer(int channelCount, double frameRate, std::string threadName,
                                                   std::string failurePrefix,
                                                   SpeechRecognitionParams::SegmentCallback segmentCallback,
                                                   SpeechRecognitionParams::ErrorCallback errorCallback)
    : RealtimeSpeechRecognizer(frameRate, channelCount),
      resampler_(frameRate / kModelRate),
      threadName_(std::move(threadName)),
      failurePrefix_(std::move(failurePrefix)),
      segmentCallback_(std::move(segmentCallback)),
      errorCallback_(std::move(errorCallback))
{
}

RealtimeWorkerRecognizer::~RealtimeWorkerRecognizer()
{
    // The last owner may be the worker itself, which cannot join itself.
    if (worker_.joinable())
        worker_.detach();
}

void RealtimeWorkerRecognizer::Start()
{
    // The stop flag is never cleared, so a stopped recogniser cannot be started again.
    PN_ASSERT(!input_.Stopped());
    worker_ = std::thread(&RealtimeWorkerRecognizer::ThreadFunc, shared_from_this());
}

void RealtimeWorkerRecognizer::Stop()
{
    input_.Stop();
    // After detaching, joinable() is false, so a second Stop or the destructor leaves the thread
    // alone.
    if (worker_.joinable())
        worker_.detach();
}

void RealtimeWorkerRecognizer::FinishInput() { input_.Finish(); }

int RealtimeWorkerRecognizer::DoAcceptSamples(const float* samples, SampleTime count)
{
    return input_.Accept(samples, count);
}

bool RealtimeWorkerRecognizer::TakeConverted(const std::function<void(const std::vector<float>&)>& feed,
                                             bool& finished)
{
    std::vector<float> taken;
    finished = false;
    if (!input_.Take(taken, finished))
        return false;
    if (!taken.empty()) {
        resampler_.input.insert(resampler_.input.end(), taken.begin(), taken.end());
        std::vector<float> out;
        resampler_.Process(out);
        feed(out);
    }
    // When the last samples and the finish arrive together, `feed` runs twice in this call: first
    // with those samples, then with what the converter still held.
    if (finished) {
        std::vector<float> out;
        resampler_.Flush(out);
        feed(out);
    }
    return true;
}

void RealtimeWorkerRecognizer::ThreadFunc(boost::shared_ptr<RealtimeWorkerRecognizer> self)
{
    ConfigureNewThread(self->threadName_.c_str(), NewThreadQOS::Utility);
    const std::exception_ptr failure = CatchAtThreadEdge([&self] { self->Work(); });
    // Reached whether Work returned or threw, so samples do not pile up with no one to take them.
    self->input_.EndWorker();
    if (failure)
        self->PostError(self->failurePrefix_ + ExceptionText(failure));
}

void RealtimeWorkerRecognizer::PostError(const std::string& message)
{
    // Work may still be running here, so the input is shut at once; the second EndWorker in
    // ThreadFunc changes nothing.
    input_.EndWorker();
    MainThreadCaller().Call([self = shared_from_this(), message] { self->ReportError(message); });
}

void RealtimeWorkerRecognizer::ReportError(const std::string& message)
{
    // Tested at delivery, not when posting, so an error posted before a stop is dropped too.
    if (input_.Stopped())
        return;
    if (errorCallback_)
        errorCallback_(message);
}

void RealtimeWorkerRecognizer::PostSegments(std::vector<SpeechSegment> batch, bool final, bool tentative)
{
    MainThreadCaller().Call([self = shared_from_this(), batch = std::move(batch), final, tentative] {
        self->DeliverSegments(batch, final, tentative);
    });
}

void RealtimeWorkerRecognizer::DeliverSegments(const std::vector<SpeechSegment>& batch, bool final, bool tentative)
{
    if (input_.Stopped())
        return;
    if (segmentCallback_)
        segmentCallback_(batch, final, tentative);
}

} // namespace PN
