#include "Effects/Speech/SpeechSoundSourceSAPI.h"

#include "Effects/Speech/SapiSpeechOutputStream.h"
#include "Effects/Speech/SpeechEngineErrors.h"
#include "Effects/Speech/SpeechSettings.h"
#include "Platform/ESpeak/ESpeakEngine.h"
#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/RingBuffer.h"
#include "Utils/Logging.h"
#include "Utils/TextEncoding.h"
#include "Utils/Threads.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace PN {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

int EngineRateOrThrow()
{
    try {
        return ESpeak::SampleRate();
    } catch (const ESpeak::ESpeakError& e) {
        ThrowEngineFailure("CoCreateInstance(CLSID_SpVoice)", e);
    }
}

} // namespace

SpeechSoundSourceSAPI::SpeechSoundSourceSAPI(double frameRate, std::string voiceId, double rate, double pitch,
                                             std::string text)
    : SoundSource(frameRate, 1), voiceId_(std::move(voiceId)), rate_(rate), pitch_(pitch),
      text_(ValidUTF8(std::move(text))) // malformed bytes are spoken as U+FFFD
{
    const int engineRate = EngineRateOrThrow();
    ring_ = std::make_shared<RingBuffer>(engineRate, 1, engineRate, true, true);
    if (frameRate != engineRate)
        converter_ = std::make_shared<FrameRateConverter>(ring_, frameRate, false);
    thread_ = std::thread([this] { Run(); });
}

SpeechSoundSourceSAPI::~SpeechSoundSourceSAPI()
{
    try {
        Stop();
    } catch (const std::exception& e) {
        // Only a source destroyed by its own thread gets here; that thread
        // cannot wait for itself, so it is left to finish on its own.
        PN_LOG_ERROR << e;
        thread_.detach();
    }
}

void SpeechSoundSourceSAPI::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    ring_->Close();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            throw std::runtime_error("boost thread: trying joining itself");
        thread_.join();
    }
}

bool SpeechSoundSourceSAPI::StopRequested()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

int SpeechSoundSourceSAPI::DoGetSamples(float* interleaved, SampleTime numSamples)
{
    return converter_ ? converter_->GetSamples(interleaved, numSamples) : ring_->GetSamples(interleaved, numSamples);
}

void SpeechSoundSourceSAPI::Run()
{
    ConfigureNewThread("SAPI Speech Synthesis", NewThreadQOS::Utility);
    try {
        Synthesize();
    } catch (abi::__forced_unwind&) {
        ring_->Close();
        throw;
    } catch (const std::exception& e) {
        PN_LOG_ERROR << e;
    } catch (...) {
        PN_LOG_ERROR << "Unknown error in SAPI speech streaming thread";
    }
    ring_->Close();
}

void SpeechSoundSourceSAPI::Synthesize()
{
    SapiSpeechOutputStream stream(*ring_);
    // Samples the ring had no room for yet. The synthesis holds the engine's
    // lock, so it waits for its reader only while no other synthesis waits for
    // the engine: one thread reading two speech sources in turn would otherwise
    // wait for itself. Then it keeps them here and the engine goes on.
    std::vector<short> pending;
    size_t pendingStart = 0;
    bool refused = false;

    auto flush = [&](bool wait) {
        size_t count = pending.size() - pendingStart;
        if (!wait) {
            const SampleTime room = std::max<SampleTime>(ring_->CapacityLimit() - ring_->AvailableFrames(), 0);
            count = std::min<size_t>(count, static_cast<size_t>(room));
        }
        if (count == 0)
            return;
        std::uint32_t written = 0;
        if (HRFailed(stream.Write(pending.data() + pendingStart, static_cast<std::uint32_t>(count * 2), &written))) {
            refused = true; // the ring was closed: the reader has gone
            return;
        }
        pendingStart += count;
        if (pendingStart == pending.size()) {
            pending.clear();
            pendingStart = 0;
        } else if (pendingStart > pending.size() / 2) {
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingStart));
            pendingStart = 0;
        }
    };

    auto sink = [&](const short* samples, int count) {
        pending.insert(pending.end(), samples, samples + count);
        for (;;) {
            if (StopRequested())
                return false;
            flush(false);
            if (refused)
                return false;
            if (pendingStart == pending.size() || ESpeak::OthersWaiting())
                return true;
            std::this_thread::sleep_for(kPollInterval);
        }
    };

    const ESpeak::Settings settings{voiceId_, EngineSpeechRate(rate_), EnginePitch(pitch_)};
    bool completed = false;
    try {
        completed = ESpeak::Synthesize(text_, settings, sink);
    } catch (const ESpeak::ESpeakError& e) {
        ThrowEngineFailure(e.Call().rfind("espeak_ng_SetVoice", 0) == 0 ? "ISpVoice::SetVoice" : "ISpVoice::Speak", e);
    }
    if (!completed || StopRequested())
        return;
    flush(true);
    if (refused)
        return;
    // The ring closes only once the reader has taken everything.
    while (!StopRequested() && ring_->AvailableFrames() > 0)
        std::this_thread::sleep_for(kPollInterval);
}

} // namespace PN
