#include "Effects/Speech/SpeechPlayer.h"

#include "AudioHardware/DeviceList.h"
#include "AudioHardware/PAError.h"
#include "AudioHardware/PAInitGuard.h"
#include "Utils/Logging.h"
#include "Utils/ThreadEdge.h"
#include "Utils/Threads.h"

#include "Platform/PortAudio/PortAudio.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace PN {

namespace {
// Frames a write hands to PortAudio: Stop waits for at most one of them.
constexpr int kWriteFrames = 512;
} // namespace

SpeechPlayer::SpeechPlayer()
    : portAudio_(std::make_unique<PAInitGuard>())
{
    // The output the rest of the program would pick: the preferred host API's
    // default (JACK while a server runs, else ALSA).
    const PaHostApiIndex api = PreferredHostApiIndex();
    const PaHostApiInfo* apiInfo = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
    device_ = apiInfo ? apiInfo->defaultOutputDevice : Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device_ == paNoDevice ? nullptr : Pa_GetDeviceInfo(device_);
    if (!info || info->maxOutputChannels < 1) {
        PN_LOG_ERROR << "Speech: there is no default output device";
        throw std::runtime_error("There is no default output device.");
    }
    format_.frameRate = info->defaultSampleRate;
    format_.channelCount = std::min(2, info->maxOutputChannels);
}

SpeechPlayer::~SpeechPlayer()
{
    Stop();
}

void SpeechPlayer::Play(SoundSourcePtr source)
{
    Stop();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_);
    PaStreamParameters output{};
    output.device = device_;
    output.channelCount = format_.channelCount;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = info ? info->defaultHighOutputLatency : 0.1;
    PaStream* stream = nullptr;
    ThrowPAError("Pa_OpenStream",
                 Pa_OpenStream(&stream, nullptr, &output, format_.frameRate, paFramesPerBufferUnspecified, paClipOff,
                               nullptr, nullptr));
    if (const PaError started = Pa_StartStream(stream); started < 0) {
        Pa_CloseStream(stream);
        ThrowPAError("Pa_StartStream", started);
    }
    stream_ = stream;
    source_ = std::move(source);
    stop_.store(false);
    playing_.store(true);
    thread_ = std::thread([this] { Run(); });
}

void SpeechPlayer::Stop()
{
    stop_.store(true);
    if (source_)
        source_->Stop(); // wakes a read that waits for the synthesis
    if (thread_.joinable())
        thread_.join();
    source_.reset();
    playing_.store(false);
}

void SpeechPlayer::Run()
{
    ConfigureNewThread("SAPI Speech Output", NewThreadQOS::UserInitiated);
    auto* stream = static_cast<PaStream*>(stream_);
    RunAtThreadEdge("Speech output", [&] {
        std::vector<float> frames(static_cast<size_t>(kWriteFrames * format_.channelCount));
        while (!stop_.load()) {
            const int count = source_->GetSamples(frames.data(), kWriteFrames);
            if (count <= 0 || stop_.load())
                break;
            const PaError written = Pa_WriteStream(stream, frames.data(), static_cast<unsigned long>(count));
            // An underflow only means the device ran dry for a moment.
            if (written < 0 && written != paOutputUnderflowed) {
                LogPAError("Pa_WriteStream", written);
                break;
            }
        }
    });
    // Stopping drops what the device still holds; the end of the text lets it play out.
    if (stop_.load())
        LogPAError("Pa_AbortStream", Pa_AbortStream(stream));
    else
        LogPAError("Pa_StopStream", Pa_StopStream(stream));
    LogPAError("Pa_CloseStream", Pa_CloseStream(stream));
    playing_.store(false);
}

} // namespace PN
