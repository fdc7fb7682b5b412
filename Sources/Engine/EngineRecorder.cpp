/*
 * Starts, watches and ends a recording into the document at the cursor. Start builds a chain in
 * which the recorder's frames pass through a feed, and a speech source when one applies, into an
 * inserter node that is added to the engine. While it runs, the recorder calls Poll, which
 * collects glitches, feeds the meters, looks for a silent input and stops at the limit. Failures
 * from the recorder or from a filler's thread go through Error, which stops before it tells the
 * hook. The raw pointer recorder_ marks a recording under way, so the methods that need one test
 * it first.
 */
#include "Engine/EngineRecorder.h"

#include "Engine/EffectsEngine.h"

#include "AudioHardware/AudioDevice.h"
#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/SoundRecorderSource.h"
#include "AudioIO/Streamers.h"
#include "EffectStack/IDEffect.h"
#include "Effects/CombineEffect.h"
#include "Effects/SoundInserterEffect.h"
#include "Engine/RealTimeSpeech.h"
#include "MetaData/ImportedFormat.h"
#include "MetaData/MetaDataImplWAV.h"
#include "SoundFile/LoudnessSettings.h"
#include "Utils/Assert.h"
#include "Utils/Clock.h"
#include "Utils/FourCC.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Logging.h"
#include "Utils/Preferences.h"
#include "Utils/Threads.h"

#include <libguile.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>
#include <stdexcept>

#include <boost/make_shared.hpp>

namespace PN {

namespace {

// Seconds since local midnight, now.
double SecondsSinceLocalMidnight()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
}

// The C string is allocated with malloc by libguile and belongs to the caller, hence the copy and
// the free.
std::string GuileString(SCM value)
{
    char* text = scm_to_utf8_string(value);
    std::string result(text);
    free(text);
    return result;
}

// What the recording node reads: the recorder's frames. Readers along the
// node's chain may stop their source when they finish; the recorder itself
// is stopped by the engine alone, once.
class RecordingFeed : public SoundSource {
public:
    // At 48000 frames a second, 2048 frames last about 43 ms.
    static constexpr SampleTime kLiveReadFrames = 2048;

    // Only the shared pointer is moved; the base class has already read the rate and channel count
    // from it, since bases are initialized first.
    explicit RecordingFeed(SoundSourcePtr recorder)
        : SoundSource(recorder->FrameRate(), recorder->ChannelCount()), recorder_(std::move(recorder))
    {
    }
    void Stop() override {}

protected:
    // Short reads, so that the recording node's cache, and with it the
    // waveform and the cursor, follow the input within a few hundredths of a
    // second instead of a filler's block (seconds of sound) at a time.
    int DoGetSamples(float* out, SampleTime frames) override
    {
        // Returning fewer frames than asked is part of the contract here: a request for 65536
        // frames gets at most 2048, and the reader has to come back for the rest.
        return recorder_->GetSamples(out, std::min<SampleTime>(frames, kLiveReadFrames));
    }

private:
    SoundSourcePtr recorder_;
};

} // namespace

// An empty cursorChannels selects every channel. With 4 node channels, cursor channels 1 and 3 and
// 2 inputs, the map is -1, 0, -1, 1 and `recorded` is 0, 1; with a single input they become -1, 0,
// -1, 0 and 0, 0. `inputs` must be at least 1, because it is the divisor.
std::vector<int> RecordingChannelMap(int nodeChannels, const std::vector<int>& cursorChannels, int inputs,
                                     std::vector<int>& recorded)
{
    std::vector<int> map;
    recorded.clear();
    int k = 0;
    for (int i = 0; i < nodeChannels; ++i) {
        if (!cursorChannels.empty() && std::find(cursorChannels.begin(), cursorChannels.end(), i) == cursorChannels.end()) {
            map.push_back(-1);
            continue;
        }
        map.push_back(k % inputs);
        recorded.push_back(k % inputs);
        // Counts the recorded channels only, so skipped channels use up no input.
        ++k;
    }
    return map;
}

SoundDataPtr PreRollSound(const SoundEffectPtr& node, SampleTime position, SampleTime frames)
{
    SoundDataPtr data = node->MakePlayerSoundData();
    // What the document can supply before the position; the rest of the pre-roll is silence. For
    // position 1000 and 4000 frames, 1000 frames are taken from frame 0 and placed at 3000. For
    // position 10000, all 4000 come from frame 6000 and are placed at 0.
    const SampleTime before = std::min(frames, position);
    Combinations pieces;
    for (int c = 0; c < data->ChannelCount(); ++c)
        pieces.push_back({Combination{0, c, std::max<SampleTime>(0, position - frames), frames - before, before}});
    return std::make_shared<SoundCombiner>(std::vector<SoundDataPtr>{data}, pieces,
                                           std::vector<SampleTime>(size_t(data->ChannelCount()), frames),
                                           data->ChannelCount());
}

EngineRecorder::EngineRecorder(EffectsEngine& engine) : engine_(engine) {}

EngineRecorder::~EngineRecorder() = default;

// The three outputs are written only once the whole reply has passed its checks, so on false they
// keep what the caller put there.
bool EngineRecorder::RealTimeSpeechLocale(std::string& model, bool& useVad, std::string& language)
{
    // The reply is checked before anything starts: a malformed one must not
    // leave a half-configured recording behind, so it counts as no locale.
    ProtectedSCM reply = CallGuile<ProtectedSCM>("locale-for-real-time-speech-recognition");
    bool ok = false;
    bool wanted = false;
    WithGuile([&] {
        SCM value = reply.Get();
        if (value == nullptr || scm_is_false(value))
            return;
        // Tells a deliberate #f, which is silent, from a reply of the wrong shape, which is logged
        // below.
        wanted = true;
        // The list test comes first because scm_length raises a Guile error on anything but a
        // proper list. A length of exactly 3 then makes the car, cadr and caddr below valid.
        if (scm_is_false(scm_list_p(value)) || scm_to_long(scm_length(value)) != 3)
            return;
        SCM first = scm_car(value), second = scm_cadr(value), third = scm_caddr(value);
        if (!scm_is_string(first) || !scm_is_bool(second) || !scm_is_string(third))
            return;
        model = GuileString(first);
        useVad = scm_is_true(second);
        language = GuileString(third);
        ok = true;
    });
    if (wanted && !ok)
        PN_LOG_ERROR << "locale-for-real-time-speech-recognition: expected #f or (model-id vad language); "
                        "recording without real-time recognition";
    return ok;
}

// Does nothing when the engine cannot record, when a recording is under way or without a node. The
// per-recording state is reset first; recorder_ and target_ are set last, after the engine has
// accepted the node.
void EngineRecorder::Start(const SoundEffectPtr& node, double prerollSeconds, SampleTime limit, bool insert,
                           bool startPaused, const std::string& deviceName)
{
    if (!engine_.CanRecord())
        return;
    PN_ASSERT(!recorder_);
    if (recorder_ || !node)
        return;
    const double rate = node->FrameRate();
    PN_LOG_INFO << "EffectsEngine::StartRecording," << " rate: " << rate << " channels: " << node->ChannelCount();

    const SampleTime frames = MCCacheMaxFrameCount(engine_.stack_.PreviewCache());
    // The cursor is held within the document, so the insertion never lies past its last frame.
    const SampleTime pos = std::clamp<SampleTime>(engine_.cursor_->Position(), 0, frames);
    const SampleTime preroll = static_cast<SampleTime>(rate * prerollSeconds);
    insertionPosition_ = pos;
    // Document frame of the recorder's frame 0; later conversions add it to a recorder position.
    // At 48000 with a 2 second pre-roll and the cursor at 480000 it is 384000. It is negative when
    // the pre-roll is longer than the audio before the cursor.
    recorderOrigin_ = pos - preroll;
    visibleGlitchCount_ = 0;
    glitches_.clear();
    // Restarts the silence clock, so that the first interval measured does not include the time
    // since an earlier recording.
    lastPollTime_ = NowSeconds();
    silentTime_ = 0;
    signalTimes_.clear();
    silenceReported_ = false;
    framesAfterInsertion_ = frames - pos;

    AudioHW::Apply(true, false);
    // The channel map takes numbers modulo this count, so zero inputs must end the start here.
    const int inputs = AudioHW::InputChannelCount();
    if (inputs < 1)
        throw std::runtime_error("No audio input available.");

    const std::vector<int> map =
        RecordingChannelMap(node->ChannelCount(), engine_.cursor_->Channels(), inputs, recordedChannels_);
    // The set drops duplicates: one input feeding two channels is captured once. Inputs are handed
    // out from 0 upwards without gaps, so an input's place in this sorted list equals its number,
    // and the map stays valid for the captured channels.
    const std::set<int> captureSet(recordedChannels_.begin(), recordedChannels_.end());
    const std::vector<int> capture(captureSet.begin(), captureSet.end());

    const SoundDataPtr prerollData = preroll > 0 ? PreRollSound(node, pos, preroll) : nullptr;

    std::string model, language;
    bool useVad = false;
    const bool speech = RealTimeSpeechLocale(model, useVad, language);

    auto source = std::make_shared<SoundRecorderSource>(rate, capture, GetSetting("should-play-through"), prerollData,
                                                        MakeSoundRecorder(rate));
    // Set before Record, so that a recording asked to start paused does not run first.
    source->SetPaused(startPaused);
    // The callbacks hold their own reference to this flag. It can therefore still be read after
    // the engine has gone, and it is tested before `this` is touched.
    boost::shared_ptr<bool> alive = engine_.alive_;
    source->Record(
        [this, alive] {
            if (*alive)
                Poll();
        },
        limit,
        [this, alive](const std::string& message) {
            if (*alive)
                RecorderFailed(message);
        });

    try {
        SoundSourcePtr recorded = std::make_shared<RecordingFeed>(source);
        std::shared_ptr<RealTimeSpeechSource> speechSource;
        // Recognition is optional: without a locale, a model, a recorded channel or a recognizer
        // for the model, the node reads the plain feed. It listens to the first recorded channel
        // only.
        if (speech && !model.empty() && !recordedChannels_.empty() && CanRecognizeInRealTime(model)) {
            speechSource = GetRealTimeSpeechProvider()->Make(
                recorded, recordedChannels_.front(), model, useVad, language,
                [this, alive](const std::vector<std::pair<SampleTime, std::string>>& segments) {
                    if (*alive)
                        SpeechSegments(segments);
                });
            // The node now reads through the speech source, which itself reads the feed. If the
            // provider returned null, `recorded` is still the feed and the recording goes on
            // without speech.
            if (speechSource)
                recorded = speechSource->Source();
        }
        // A performer hears the pre-roll late by the output latency, and the answer arrives late
        // by the input latency, so both are added to the pre-roll. With 96000 frames of pre-roll
        // and latencies of 512 and 256 the trim is 96768. Without a pre-roll there is nothing to
        // play along with, and it is 0.
        const SampleTime trim =
            preroll > 0 ? preroll + AudioHW::CurrentInputDevice().Latency(true) +
                              AudioHW::CurrentOutputDevice().Latency(false)
                        : 0;
        auto inserter =
            boost::make_shared<SoundInserterEffect>(recorded, pos, map, node, 0, !insert, trim, true);
        inserter->SetFillerQOS(NewThreadQOS::UserInitiated);
        // On the filler's thread: only the thread-safe posting handle is
        // touched there, and its calls lapse with the engine.
        std::shared_ptr<DelayedCallerProxy> post = engine_.delayedCall_;
        inserter->SetErrorHandler([this, post](const std::exception& error) {
            const std::string message = error.what();
            post->Call([this, message] { Error(message); });
        });
        SoundEffectPtr added = inserter;
        // The device name goes into the metadata of a wrapper around the inserter. target_ still
        // points to the inserter inside, because markers are added there.
        if (!deviceName.empty()) {
            auto wrapped = boost::make_shared<IDEffect>(inserter);
            ImportedFormat format = wrapped->ImportedFormat();
            // The static_cast below relies on this conversion: the record can only be set on WAV
            // metadata.
            if (!dynamic_cast<const MetaDataImplWAV*>(&format.metadata.Impl()))
                format.metadata = ConvertMetaData<MetaDataImplWAV>(format.metadata);
            static_cast<MetaDataImplWAV&>(format.metadata.MutableImpl()).SetRecord(FourCC("CAL1"), deviceName);
            wrapped->SetImportedFormat(format);
            added = wrapped;
        }
        // Only an empty document takes the clock time. The pre-roll is added because the recording
        // proper begins that much later: at 10:00:00 with 2 seconds of pre-roll at 48000, the
        // reference is 36002 * 48000 = 1728096000.
        if (frames == 0 && GetSetting("recording-sets-time-reference")) {
            // Metadata and rulers count the time reference in frames.
            ImportedFormat format = added->ImportedFormat();
            format.metadata.SetTimeReference(
                static_cast<int64_t>(std::trunc((SecondsSinceLocalMidnight() + prerollSeconds) * rate)));
            added->SetImportedFormat(format);
        }
        speechSource_ = speechSource;
        engine_.AddEffect(added, false);
        // Set only after AddEffect has returned, when the engine holds the node that owns both
        // objects. A Poll that arrives earlier finds recorder_ null and returns.
        target_ = inserter.get();
        recorder_ = source.get();
    } catch (...) {
        // Nothing owns the recorder yet: stop it before the error leaves.
        source->Stop();
        speechSource_.reset();
        throw;
    }
}

// Segment times count from the recorder's first frame, pre-roll included.
void EngineRecorder::SpeechSegments(const std::vector<std::pair<SampleTime, std::string>>& segments)
{
    if (!target_)
        return;
    const SampleTime preroll = insertionPosition_ - recorderOrigin_;
    std::vector<Marker> markers;
    for (size_t i = 0; i < segments.size(); ++i) {
        const SampleTime t = segments[i].first;
        // Speech during the pre-roll gets no marker. With insertion at 480000 and 96000 frames of
        // pre-roll, a segment at 120000 is marked at 504000. When there is no pre-roll, a time of
        // 0 is accepted for the first segment alone.
        if (t >= preroll && (t > 0 || i == 0))
            markers.emplace_back(insertionPosition_ + t - preroll, "\"" + segments[i].second);
    }
    if (!markers.empty())
        target_->AddMarkers(markers);
}

// Called back by the recorder while it runs. The limit is tested last, so the final glitches and
// meter values are handled before Stop clears recorder_.
void EngineRecorder::Poll()
{
    if (!recorder_)
        return;
    std::vector<RecordingGlitch> fresh;
    if (recorder_->TakeGlitches(fresh) && !fresh.empty()) {
        // The full list is kept whatever the preference says; the visible count and the markers
        // depend on it.
        glitches_.insert(glitches_.end(), fresh.begin(), fresh.end());
        if (GetPref<bool>(GuileSymbol("detect-glitches"))) {
            const double documentRate = recorder_->FrameRate();
            const double deviceRate = recorder_->DeviceFrameRate();
            std::vector<Marker> markers;
            for (const RecordingGlitch& g : fresh) {
                // Glitch positions are in device frames and are scaled to the document's rate.
                // With a device at 44100, a document at 48000 and an origin of 384000, position
                // 132300 becomes 144000 + 384000 = 528000. Position 44100 gives 432000, which for
                // an insertion at 480000 lies in the pre-roll and is not counted.
                const SampleTime position =
                    static_cast<SampleTime>(std::trunc(documentRate * double(g.outputPos) / deviceRate)) +
                    recorderOrigin_;
                if (position >= insertionPosition_ && g.visible) {
                    ++visibleGlitchCount_;
                    markers.emplace_back(position, g.overflowedSamples != 0 ? "Glitch buffer overflow" : "Glitch");
                }
            }
            if (!markers.empty() && target_)
                target_->AddMarkers(markers);
        }
    }

    const double now = NowSeconds();
    // At most 40 updates a second, however often Poll is called. The silent-input check runs
    // inside this block, so it too needs the meter hook.
    if (engine_.meterValuesHook_ && now - lastMeterTime_ >= 0.025) {
        lastMeterTime_ = now;
        LoudnessMeter& meter = recorder_->Meter();
        const LoudnessMode mode = *TheLoudnessMode();
        // Each peak is taken once and then looked up, because recordedChannels_ can name an input
        // twice. The silence check also needs the channels that are not recorded.
        std::vector<float> all;
        for (int c = 0; c < meter.ChannelCount(); ++c)
            all.push_back(meter.TakePeak(c));
        std::vector<float> peaks, powers;
        for (int k : recordedChannels_) {
            peaks.push_back(k < static_cast<int>(all.size()) ? all[size_t(k)] : 0.0f);
            powers.push_back(k < meter.ChannelCount() ? meter.WindowPower(k, mode) : 0.0f);
        }
        engine_.meterValuesHook_(peaks, powers, mode);
        SilentInputCheck(all);
    }
    // The meter hook may have stopped the recording, so the pointer is tested again.
    if (recorder_ && recorder_->LimitReached())
        Stop();
}

// Warns once per recording when the single recorded channel stays silent while another one carries
// a signal. With several recorded channels, or only one metered, there is no clear wrong choice to
// report.
void EngineRecorder::SilentInputCheck(const std::vector<float>& peaks)
{
    if (silenceReported_ || recordedChannels_.size() != 1 || peaks.size() < 2)
        return;
    const double now = NowSeconds();
    const double dt = now - lastPollTime_;
    lastPollTime_ = now;
    signalTimes_.resize(peaks.size(), 0.0);
    const int r = recordedChannels_.front();
    if (r >= static_cast<int>(peaks.size()))
        return;
    // Anything above -60 dB (0.001) on the recorded channel starts the whole observation afresh.
    if (peaks[size_t(r)] > 0.001f) {
        silentTime_ = 0;
        std::fill(signalTimes_.begin(), signalTimes_.end(), 0.0);
        return;
    }
    silentTime_ += dt;
    std::vector<int> used = AudioHW::InputStreamer().UsedInputChannels();
    if (used.empty())
        for (size_t i = 0; i < peaks.size(); ++i)
            used.push_back(int(i));
    // Maps a meter channel to its device channel, wrapping round when fewer are in use. If only
    // channel 0 is used and two peaks arrive, both map to 0, and the loop below skips the second
    // as the same input.
    auto device = [&used](int i) { return used[size_t(i) % used.size()]; };
    int d = -1;
    for (int i = 0; i < static_cast<int>(peaks.size()); ++i) {
        if (device(i) == device(r))
            continue;
        // Signal time adds up over separate loud moments above -40 dB (0.01); it need not be
        // continuous.
        if (peaks[size_t(i)] > 0.01f)
            signalTimes_[size_t(i)] += dt;
        if (d < 0 || signalTimes_[size_t(i)] > signalTimes_[size_t(d)])
            d = i;
    }
    // At 25 ms a poll this takes about 80 silent polls, of which about 20 had a signal on the
    // other channel.
    if (d >= 0 && silentTime_ >= 2.0 && signalTimes_[size_t(d)] >= 0.5) {
        silenceReported_ = true;
        const int silent = device(r), signal = device(d);
        PN_LOG_INFO << "Recorded input channel " << silent + 1 << " is silent, channel " << signal + 1
                    << " has a signal";
        // Posted, so that the Guile handler runs after this poll and not in the middle of it.
        engine_.delayedCall_->Call([this, silent, signal] { ReportSilentInput(silent, signal); });
    }
}

void EngineRecorder::ReportSilentInput(int silent, int signal)
{
    // Channel numbers count from 0 here, while the log line above counts from 1.
    CallGuile("input-channel-silent", engine_.documentId_, silent, signal);
}

// Harmless to call twice: the second call finds recorder_ null.
void EngineRecorder::Stop()
{
    if (!recorder_)
        return;
    PN_LOG_INFO << "EffectsEngine::StopRecording";
    // These figures must be read while recorder_ is still set; the accessors return the saved
    // copies afterwards.
    lastDeviceRate_ = recorder_->DeviceFrameRate();
    samplesRecorded_ = recorder_->SamplesRecorded();
    recorder_->Stop();
    samplesSeen_ = recorder_->SamplesSeen();
    // Cleared before the callbacks and the hook below, so that code they call sees no recording
    // and cannot stop it again. The object itself belongs to the node.
    recorder_ = nullptr;
    if (speechSource_) {
        boost::shared_ptr<bool> alive = engine_.alive_;
        // The recognizer may still be working on the last audio, so the speech source is kept
        // until it reports the end. Only then are the engine's markers refreshed from the current
        // effect.
        speechSource_->FinishInput([this, alive] {
            if (!*alive)
                return;
            speechSource_.reset();
            engine_.markers_.Set(engine_.stack_.CurrentEffect()->GetMarkers());
        });
    }
    if (engine_.transportStoppedHook_)
        engine_.transportStoppedHook_();
}

void EngineRecorder::SetPlayThrough(bool on)
{
    if (recorder_)
        recorder_->SetPlayThrough(on);
}

void EngineRecorder::Pause(bool paused)
{
    if (recorder_)
        recorder_->SetPaused(paused);
}

bool EngineRecorder::IsPaused() const { return recorder_ && recorder_->IsPaused(); }

SampleTime EngineRecorder::SamplesRecorded() const
{
    return recorder_ ? recorder_->SamplesRecorded() : samplesRecorded_;
}

SampleTime EngineRecorder::SamplesSeen() const
{
    return recorder_ ? recorder_->SamplesSeen() : samplesSeen_;
}

// 0 until a first recording has stopped or one is under way.
double EngineRecorder::DeviceFrameRate() const
{
    return recorder_ ? recorder_->DeviceFrameRate() : lastDeviceRate_;
}

void EngineRecorder::RecorderFailed(const std::string& message)
{
    if (!recorder_)
        return;
    // Both rates are read now because Error calls Stop, which clears recorder_.
    const double documentRate = recorder_->FrameRate();
    const double deviceRate = recorder_->DeviceFrameRate();
    Error(message);
    std::string text = message;
    if (!engine_.errorReportHook_) {
        text += "\n";
        // Uses the count that Stop has just saved, scaled to document frames. The sentence is
        // added only if the recording got past its pre-roll: with origin 384000 and insertion
        // 480000, one second at 48000 reaches 432000 and does not count as kept audio.
        if (documentRate / deviceRate * double(samplesRecorded_) + double(recorderOrigin_) >
            double(insertionPosition_))
            text += "The audio recorded so far has been kept. ";
        text += "You can start recording again.";
    }
    engine_.ReportError("Recording Stopped", text);
}

// Stops first, so that the hook finds the recording ended. The hook is called even if none was
// under way.
void EngineRecorder::Error(const std::string& message)
{
    Stop();
    if (errorHook_)
        errorHook_(message);
}

void EngineRecorder::CacheFillFailed(const std::exception& error)
{
    // The text is copied because the posted call runs after the exception object may have gone.
    const std::string message = error.what();
    engine_.delayedCall_->Call([this, message] { Error(message); });
}

} // namespace PN
