#pragma once
// What every speech engine offers: its model catalogue, installation, languages
// and the factories of its recognisers, and the two kinds of recogniser. An
// offline recogniser transcribes a whole sound on a worker thread of its own; a
// real-time one is also a destination fed while a recording runs. Every
// recogniser reports through the callbacks of its request, always on the main
// thread, and never after Stop has returned.

#include "SoundFile/SoundData.h"
#include "SoundFile/SoundDestination.h"

#include <string>
#include <utility>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

namespace PN {

// A recognised word (or text) and its position in frames: frames of the sound
// given to an offline recogniser (its start frame included), or frames counted
// from the first sample fed to a real-time one.
using SpeechSegment = std::pair<SampleTime, std::string>;

struct SpeechModelInfo {
    std::string id; // begins with the engine's Id and "-"
    std::string displayName;
    std::string sizeText;
    bool offline = false;  // usable by the speech-recognition edit node
    bool realTime = false; // usable while recording
};

struct SpeechRecognitionParams {
    // `final` is true on the last call of a run (the batch may be empty);
    // `tentative` only for a real-time batch that the next one replaces.
    using SegmentCallback =
        boost::function<void(const std::vector<SpeechSegment>& batch, bool final, bool tentative)>;
    // No segment call follows an error.
    using ErrorCallback = boost::function<void(const std::string& text)>;

    SpeechRecognitionParams() = default;
    // An empty language is filled from the model's engine (its default language);
    // it stays empty when no engine handles the model.
    SpeechRecognitionParams(const std::string& model, bool useVad, const std::string& language);

    std::string model;
    bool useVad = false;
    std::string language;
    SegmentCallback segmentCallback;
    ErrorCallback errorCallback;
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer();
    // Starts the worker. The recogniser must already be owned by a shared
    // pointer: the worker and every posted report hold one. Called once.
    virtual void Start() = 0;
    // Asks the worker to end and lets it go without waiting. Once this returns
    // no callback runs any more, not even one posted before.
    virtual void Stop() = 0;
};
using SpeechRecognizerPtr = boost::shared_ptr<SpeechRecognizer>;

// Fed through SoundDestination::AcceptSamples on the recording side; samples
// offered after FinishInput or Stop are acknowledged and dropped.
class RealtimeSpeechRecognizer : public SpeechRecognizer, public SoundDestination {
public:
    RealtimeSpeechRecognizer(double frameRate, int channelCount);
    // No more input: the worker recognises what remains and makes its last
    // segment call with `final` set.
    virtual void FinishInput() = 0;
};
using RealtimeSpeechRecognizerPtr = boost::shared_ptr<RealtimeSpeechRecognizer>;

// One engine wraps one recognition library and its family of models. Engines
// hold no state of their own that changes; each is one object that lives as
// long as the process.
class SpeechRecognizerEngine {
public:
    using InstallProgress = boost::function<bool(double fraction, const std::string& status)>;
    using InstallDone = boost::function<void(bool success, const std::string& error)>;
    using Languages = std::vector<std::pair<std::string, std::string>>; // (code, display name)

    virtual ~SpeechRecognizerEngine();

    // Also the engine's key for the scripts.
    virtual std::string DisplayName() const = 0;
    virtual std::string Id() const = 0;
    // The catalogue in display order.
    virtual std::vector<SpeechModelInfo> Models() const = 0;
    // True when the model begins with Id() and "-" (bytes, case-sensitive).
    virtual bool HandlesModel(const std::string& model) const;
    virtual bool HasDownloadableModels() const = 0;
    virtual bool IsModelInstalled(const std::string& model) const = 0;
    virtual std::string ModelsFolder() const = 0;
    // Both callbacks run on the main thread; progress returns false to cancel.
    virtual void InstallModel(const std::string& model, InstallProgress progress, InstallDone done) = 0;
    virtual bool DeleteModel(const std::string& model) = 0;
    virtual void SelectedModelsChanged(const std::vector<std::string>& models);
    virtual bool CanDeleteModels() const;
    virtual bool IsAvailable() const = 0;
    virtual std::string UnavailableReason() const;
    virtual bool ListedWhenUnavailable() const;
    virtual bool ModelRequiresAuth() const;
    virtual bool ModelReportsInstallProgress() const;
    virtual bool ModelCanCancelInstall() const;
    virtual bool ModelSupportsVad(const std::string& model) const = 0;
    virtual bool ModelLanguageConfigurable(const std::string& model) const = 0;
    virtual Languages ModelLanguages(const std::string& model) const = 0;
    virtual std::string ModelDefaultLanguage(const std::string& model) const = 0;
    // A recogniser over `data` from frame `start` to its end, not started; empty
    // when the model cannot be used.
    virtual SpeechRecognizerPtr CreateRecognizer(SoundDataPtr data, const std::string& model,
                                                 const SpeechRecognitionParams& params, SampleTime start) = 0;
    // Empty for an engine without real-time models.
    virtual RealtimeSpeechRecognizerPtr CreateRealtimeRecognizer(int channelCount, double frameRate,
                                                                 const std::string& model,
                                                                 const SpeechRecognitionParams& params);
};

} // namespace PN
