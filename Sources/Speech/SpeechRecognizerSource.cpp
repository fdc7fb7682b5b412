#include "Speech/SpeechRecognizerSource.h"

#include "Speech/SpeechRecognizerEngines.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"

#include <mutex>
#include <stdexcept>

namespace PN {

// The callbacks reach this through a weak pointer, so a report that is already
// running on the main thread when the tee goes away finds nothing to touch.
struct SpeechRecognizerSource::Impl {
    SoundSourcePtr source;
    int channel = 0;
    SegmentsCallback segments;
    SegmentsCallback allSegments;

    mutable std::mutex recognizerMutex;
    RealtimeSpeechRecognizerPtr recognizer; // guarded by recognizerMutex

    // Main thread only.
    boost::function<void()> finishInput;
    boost::function<void()> flush;
    std::vector<SpeechSegment> committed;

    // The reading thread only.
    std::vector<float> mono;

    // The recording's last frames reach the reader after the stop (they were
    // still on their way from the device): the recogniser hears the end only
    // once the reader has read it.
    std::mutex endMutex;
    bool sourceEnded = false;  // guarded by endMutex
    bool finishWanted = false; // guarded by endMutex

    RealtimeSpeechRecognizerPtr Recognizer() const
    {
        std::lock_guard<std::mutex> lock(recognizerMutex);
        return recognizer;
    }

    void OnSegments(const std::vector<SpeechSegment>& batch, bool final, bool tentative)
    {
        if (!batch.empty()) {
            std::vector<SpeechSegment> all = committed;
            all.insert(all.end(), batch.begin(), batch.end());
            if (!tentative) {
                committed = all;
                if (segments)
                    segments(batch);
            }
            if (allSegments)
                allSegments(all);
        }
        if (final)
            Ended();
    }

    void OnError(const std::string&)
    {
        PN_SCOPE_LOG("void PN::SpeechRecognizerSource::OnError(const std::string &)");
        Ended();
    }

    // The recogniser has made its last call: let it go (here, on the main
    // thread) and run the flush callback.
    void Ended()
    {
        RealtimeSpeechRecognizerPtr ended;
        {
            std::lock_guard<std::mutex> lock(recognizerMutex);
            ended.swap(recognizer);
        }
        finishInput.clear();
        boost::function<void()> pending;
        pending.swap(flush);
        if (pending) {
            PN_LOG_INFO << "Calling flush callback.";
            pending();
        }
    }
};

SpeechRecognizerSource::SpeechRecognizerSource(SoundSourcePtr source, int channel, const std::string& model,
                                               bool useVad, const std::string& language,
                                               SegmentsCallback segments, SegmentsCallback allSegments)
    : SoundSource(source->FrameRate(), source->ChannelCount()), pimpl_(std::make_shared<Impl>())
{
    // The reading side indexes frames with it.
    if (channel < 0 || channel >= ChannelCount())
        throw std::invalid_argument("The channel to transcribe is not one of the recording's channels.");
    pimpl_->source = std::move(source);
    pimpl_->channel = channel;
    pimpl_->segments = std::move(segments);
    pimpl_->allSegments = std::move(allSegments);

    SpeechRecognitionParams params(model, useVad, language);
    std::weak_ptr<Impl> weak = pimpl_;
    params.segmentCallback = [weak](const std::vector<SpeechSegment>& batch, bool final, bool tentative) {
        if (std::shared_ptr<Impl> impl = weak.lock())
            impl->OnSegments(batch, final, tentative);
    };
    params.errorCallback = [weak](const std::string& text) {
        if (std::shared_ptr<Impl> impl = weak.lock())
            impl->OnError(text);
    };
    // The recogniser always hears one channel at the recording's rate.
    RealtimeSpeechRecognizerPtr recognizer = MakeRealtimeSpeechRecognizer(1, FrameRate(), params);
    if (!recognizer)
        return;
    {
        std::lock_guard<std::mutex> lock(pimpl_->recognizerMutex);
        pimpl_->recognizer = recognizer;
    }
    pimpl_->finishInput = [recognizer] { recognizer->FinishInput(); };
    recognizer->Start();
}

SpeechRecognizerSource::~SpeechRecognizerSource()
{
    RealtimeSpeechRecognizerPtr recognizer;
    {
        std::lock_guard<std::mutex> lock(pimpl_->recognizerMutex);
        recognizer.swap(pimpl_->recognizer);
    }
    if (recognizer)
        recognizer->Stop();
}

void SpeechRecognizerSource::FinishInput(const boost::function<void()>& flush)
{
    if (!pimpl_->finishInput) {
        if (flush)
            flush();
        return;
    }
    pimpl_->flush = flush;
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(pimpl_->endMutex);
        now = pimpl_->sourceEnded;
        pimpl_->finishWanted = !now;
    }
    if (now)
        pimpl_->finishInput();
}

bool SpeechRecognizerSource::IsRecognizing() const { return bool(pimpl_->Recognizer()); }

int SpeechRecognizerSource::DoGetSamples(float* interleaved, SampleTime numSamples)
{
    Impl& impl = *pimpl_;
    const int n = impl.source->GetSamples(interleaved, numSamples);
    RealtimeSpeechRecognizerPtr recognizer = impl.Recognizer();
    if (!recognizer)
        return n;
    if (n == 0 && numSamples > 0) {
        bool finish = false;
        {
            std::lock_guard<std::mutex> lock(impl.endMutex);
            finish = impl.finishWanted;
            impl.finishWanted = false;
            impl.sourceEnded = true;
        }
        // Everything read has been offered: the stop asked for the end already.
        if (finish)
            recognizer->FinishInput();
        if (recognizer.use_count() == 1)
            ReleaseOnMainThread(std::move(recognizer));
        return n;
    }
    const int channels = ChannelCount();
    if (channels == 1) {
        recognizer->AcceptSamples(interleaved, n);
    } else {
        if (impl.mono.size() < size_t(numSamples))
            impl.mono.resize(size_t(numSamples));
        for (int i = 0; i < n; ++i)
            impl.mono[size_t(i)] = interleaved[size_t(i) * size_t(channels) + size_t(impl.channel)];
        recognizer->AcceptSamples(impl.mono.data(), n);
    }
    // The main thread let the recogniser go meanwhile: its end belongs there too.
    if (recognizer.use_count() == 1)
        ReleaseOnMainThread(std::move(recognizer));
    return n;
}

} // namespace PN
