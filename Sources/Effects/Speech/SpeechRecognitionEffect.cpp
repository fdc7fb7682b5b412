/*
 * Passes a sound through unchanged while a recogniser listens to its first channel and the
 * recognised words become markers on this node. A run hands the recogniser two callbacks:
 * OnSegments merges a batch into ownMarkers_, publishes the set and advances samplesProcessed_,
 * while OnError keeps the text and ends the work. The progress queries all rest on
 * samplesProcessed_, which is also saved, so a later run starts from that frame.
 */
#include "Effects/Speech/SpeechRecognitionEffect.h"
#include "Utils/StdoutArchive.h"

#include "EffectStack/EffectRegistry.h"
#include "MetaData/Markers.h"
#include "SoundFile/ChannelExtractor.h"
#include "Speech/SpeechRecognizerEngines.h"
#include "Utils/Logging.h"
#include "Utils/Serial.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace PN {

const char* const SpeechRecognitionEffect::kNotAvailable =
    "Speech recognition is not available for the selected model or locale.";

SpeechRecognitionEffect::SpeechRecognitionEffect(const SoundEffectPtr& source, const std::string& model,
                                                 bool useVad, const std::string& language)
    : SoundEffect(source, -1, -1), params_(model, useVad, language)
{
}

SpeechRecognitionEffect::SpeechRecognitionEffect(Serial::MyConstValue value,
                                                 const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
    std::string model, language;
    bool useVad = false;
    int64_t processed = 0;
    value.Member("model").Get(model);
    value.Member("use-vad").Get(useVad);
    value.Member("language").Get(language);
    value.Member("samples-processed").Get(processed);
    params_ = SpeechRecognitionParams(model, useVad, language);
    // A saved file is outside input: a recogniser cannot start before the sound.
    samplesProcessed_ = std::max<int64_t>(processed, 0);
}

SpeechRecognitionEffect::~SpeechRecognitionEffect()
{
    // The callbacks point at this node: no report may come after it.
    if (stopRecognizer_)
        stopRecognizer_();
}

SampleTime SpeechRecognitionEffect::FrameCount() const
{
    SampleTime frames = frameCount_.load();
    // A negative count means not measured yet; the length is then taken from the source's preview
    // cache and kept for later calls.
    if (frames < 0) {
        frames = MCCacheMaxFrameCount(Dependency()->GetPreviewCache());
        frameCount_ = frames;
    }
    return frames;
}

SoundDataPtr SpeechRecognitionEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    return Dependency()->BuildSoundData(built, player);
}

MCCache SpeechRecognitionEffect::DoBuildPreviewCache() { return Dependency()->GetPreviewCache(); }

void SpeechRecognitionEffect::DoStartProcessing(const Observer& observer)
{
    ScopeLog scope("virtual void PN::SpeechRecognitionEffect::DoStartProcessing(const Observer &)", __FILE__,
                   __LINE__, LogLevel::Verbose);
    AlreadyBuilt built;
    SoundDataPtr data = Dependency()->BuildSoundData(built, false);
    // Only the first channel is transcribed.
    if (data->ChannelCount() > 1)
        data = MakeChannelExtractorData(data, std::vector<int>{0});
    // Stored before the recogniser is made, since the failure path below reports through OnError,
    // which notifies this observer.
    observer_ = observer;
    SpeechRecognitionParams request = params_;
    request.segmentCallback = [this](const std::vector<SpeechSegment>& batch, bool final, bool tentative) {
        OnSegments(batch, final, tentative);
    };
    request.errorCallback = [this](const std::string& text) { OnError(text); };
    // Kept apart from samplesProcessed_, which moves during the run, because OnSegments needs the
    // starting frame to sort old markers from new.
    runStart_ = samplesProcessed_;
    firstBatchOfRun_ = true;
    SpeechRecognizerPtr recognizer = MakeSpeechRecognizer(data, request, runStart_);
    if (!recognizer) {
        OnError(kNotAvailable);
        return;
    }
    // Set before Start, so a way to stop exists once the recogniser runs. The closure's copy of
    // the pointer is what the node keeps of the recogniser after this method returns.
    stopRecognizer_ = [recognizer] { recognizer->Stop(); };
    recognizer->Start();
}

void SpeechRecognitionEffect::DoStopProcessing()
{
    ScopeLog scope("virtual void PN::SpeechRecognitionEffect::DoStopProcessing()", __FILE__, __LINE__, LogLevel::Verbose);
    // With the observer cleared first, a batch that arrives during the stop can still update the
    // markers but notifies nobody.
    observer_.clear();
    if (stopRecognizer_) {
        // The swap empties stopRecognizer_ before the call, so a second stop, or the destructor,
        // finds nothing left to do.
        boost::function<void()> stop;
        stop.swap(stopRecognizer_);
        stop();
    }
}

// The tentative flag is ignored: such a batch is merged like any other.
void SpeechRecognitionEffect::OnSegments(const std::vector<SpeechSegment>& batch, bool final, bool)
{
    if (firstBatchOfRun_) {
        // A run from frame P hears the word at P again and everything after
        // it: the words before P stay, the speech markers from P on (every
        // speech marker, inherited ones included, on a run from the start) give way.
        firstBatchOfRun_ = false;
        Markers base = ownMarkers_ ? *ownMarkers_ : GetMarkers();
        if (runStart_ <= 0) {
            base.RemoveSpeechMarkers();
        } else {
            // With runStart_ at 48000, a speech marker at 47000 stays and one at 48000 goes; other
            // markers stay wherever they are.
            std::vector<Marker> kept;
            for (const Marker& marker : base.List())
                if (!marker.IsSpeech() || marker.Position() < runStart_)
                    kept.push_back(marker);
            base = Markers(std::move(kept), false);
        }
        ownMarkers_ = std::make_unique<Markers>(std::move(base));
    }
    std::vector<Marker> words;
    words.reserve(batch.size());
    for (const SpeechSegment& segment : batch)
        words.push_back(MakeSpeechMarker(segment.first, segment.second));
    // ownMarkers_ gathers the batches, and each call publishes the whole set, not just the newest
    // words.
    ownMarkers_->Merge(Markers(std::move(words), false));
    SetMarkers(*ownMarkers_);
    // Progress stops at the start of the last word, not its end, so a resumed run hears that word
    // in full. An empty batch leaves progress alone.
    if (!batch.empty())
        samplesProcessed_ = batch.back().first;
    // The last word starts before the end of the sound, so the final batch, even an empty one, has
    // to move progress to the full length.
    if (final)
        samplesProcessed_ = FrameCount();
    if (observer_)
        observer_();
}

void SpeechRecognitionEffect::OnError(const std::string& text)
{
    PN::ArchivedOutput() << "error: " << text << '\n' << std::flush;
    // Processed with the markers it has; the processor reports the text.
    error_ = text;
    // Full progress makes DoIsProcessed true and leaves nothing pending from this node, so a
    // failure ends the work.
    samplesProcessed_ = FrameCount();
    if (observer_)
        observer_();
}

MCEnsemble SpeechRecognitionEffect::DoUpdateCache()
{
    const SampleTime frames = FrameCount();
    Ensemble whole;
    if (frames > 0)
        whole.Add(Range{0, frames});
    return MCEnsemble(ChannelCount(), whole);
}

// At or beyond the end counts as done, which covers a saved count larger than the sound; a sound
// of no frames is done from the start.
bool SpeechRecognitionEffect::DoIsProcessed() const { return samplesProcessed_ >= FrameCount(); }

std::string SpeechRecognitionEffect::DoProcessingError() const { return error_; }

// Scaled by the channel count although one channel is transcribed: 1000 stereo frames count as
// 2000. DoSamplesProcessed scales the same way, so the ratio holds.
int64_t SpeechRecognitionEffect::DoSamplesToProcess() const { return FrameCount() * ChannelCount(); }

int64_t SpeechRecognitionEffect::DoSamplesProcessed() const { return samplesProcessed_ * ChannelCount(); }

MCEnsemble SpeechRecognitionEffect::DoPendingEnsemble(PendingMemo& memo) const
{
    MCEnsemble pending = SoundEffect::DoPendingEnsemble(memo);
    const SampleTime processed = samplesProcessed_, frames = FrameCount();
    // The unheard rest is added on every channel to what the base class reports: with 300 of 1000
    // frames processed, [300, 1000).
    if (processed < frames)
        for (int c = 0; c < pending.ChannelCount(); ++c)
            pending.Channel(c).Add(Range{processed, frames});
    return pending;
}

void SpeechRecognitionEffect::DoSerialize(Serial::MyValue value) const
{
    // The keys below must match those the loading constructor reads, and the id must match the
    // name registered at the end.
    SoundEffect::DoSerialize(value);
    value.Member("id").Set("speech-recognition");
    value.Member("model").Set(params_.model);
    value.Member("use-vad").Set(params_.useVad);
    value.Member("language").Set(params_.language);
    value.Member("samples-processed").Set(int64_t(samplesProcessed_));
}

void RegisterSpeechRecognitionEffect()
{
    RegisterEffectDeserializer("speech-recognition",
                               [](Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies) {
                                   return SoundEffectPtr(
                                       boost::make_shared<SpeechRecognitionEffect>(value, dependencies));
                               });
}

} // namespace PN
