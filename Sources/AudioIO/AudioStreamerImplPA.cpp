/*
 * Opens a PortAudio stream on one device and passes its buffers to the streamer's processing. The
 * constructor picks rate and latency, opens the stream and records the format it got; Start and
 * Stop then run it. PortAudio calls PACallback on its own thread, which asks Running first, then
 * estimates lost frames, processes the buffer and finishes with CallbackDone. The atomics running_
 * and servedCallbacks_ order memory between that thread and the one that calls Start and Stop,
 * while lost_ belongs to the callback once the stream runs.
 */
#include "AudioIO/AudioStreamerImplPA.h"
#include "Utils/StdoutArchive.h"

#include "AudioHardware/DeviceList.h"
#include "AudioHardware/PAError.h"
#include "AudioHardware/SampleRateChoice.h"
#include "Utils/Logging.h"
#include "Utils/Stopwatch.h"

#include "Platform/PortAudio/PortAudio.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace PN::AudioHW {
namespace {

// `userData` is the AudioStreamerImplPA given to Pa_OpenStream. Both paths return paContinue, so
// the stream ends through Stop and not from in here.
int PACallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* timeInfo,
               PaStreamCallbackFlags statusFlags, void* userData)
{
    auto* impl = static_cast<AudioStreamerImplPA*>(userData);
    if (!impl->Running()) {
        // An input-only stream has no output buffer. The samples are interleaved, so 256 frames of
        // 2 channels mean 512 floats to clear.
        if (output)
            std::fill_n(static_cast<float*>(output), frames * unsigned(impl->OpenedOutputChannels()), 0.0f);
        return paContinue;
    }
    // A missing time info gives 0 for both times, which DetectLostFrames replaces with the
    // stream's own clock.
    const int lost = impl->DetectLostFrames(timeInfo ? timeInfo->inputBufferAdcTime : 0,
                                            timeInfo ? timeInfo->outputBufferDacTime : 0, int(frames), statusFlags);
    impl->Callback(static_cast<const float*>(input), static_cast<float*>(output), int(frames), lost);
    impl->CallbackDone();
    return paContinue;
}

const char* Letters(bool in, bool out)
{
    return in ? (out ? "IO" : "I") : (out ? "O" : "");
}

} // namespace

// Worked example at 48000 Hz: the previous callback had t = 1.00 and 480 frames, this one has t =
// 1.03 and 480 frames. 1440 frames of time passed and 480 of them were delivered, so the gap is
// 960; if the callback is flagged and there is no host count, 960 frames are lost.
int EstimateLostFrames(LostFrameState& state, double rate, double t, int frames, bool flagged, bool isWASAPI,
                       long hostLostFrames)
{
    // The gap divides by the rate. Without a usable rate nothing is estimated and `state` stays as
    // it was.
    if (rate <= 0)
        return 0;
    // A buffer time that stands still or runs backwards cannot be measured against, so the gap is
    // then 0 and a flagged callback falls through to its own length.
    const bool timelineValid = state.hasPrevious && t > state.previousTime;
    const double gap = timelineValid ? ((t - state.previousTime) - state.previousFrames / rate) * rate : 0;
    int lost = 0;
    if (flagged && state.hasPrevious) {
        // The order matters: a host count beats any estimate, and WASAPI without such a count
        // reports 0 before the timeline is looked at.
        if (hostLostFrames != 0)
            lost = int(hostLostFrames);
        else if (isWASAPI)
            lost = 0;
        else if (timelineValid && frames < gap && gap <= 5 * rate)
            lost = int(std::llround(gap));
        else
            lost = frames;
    }
    // Unflagged callbacks are recorded too, so the next gap is measured from the callback directly
    // before it.
    state.previousTime = t;
    state.previousFrames = frames;
    state.hasPrevious = true;
    return lost;
}

int AudioStreamerImplPA::DetectLostFrames(double inputAdcTime, double outputDacTime, int frames,
                                          unsigned long statusFlags)
{
    // With both directions open the input's clock is used. A time of 0 counts as not given.
    double t = hasInput_ ? inputAdcTime : outputDacTime;
    if (t == 0)
        t = Pa_GetStreamTime(stream_);
    // With input open only its overflow counts; an output underflow is then ignored, since it
    // costs no recorded frames.
    const bool flagged = hasInput_ ? (statusFlags & paInputOverflow) != 0
                                   : hasOutput_ && (statusFlags & paOutputUnderflow) != 0;
    // PortAudio's WASAPI count of lost input frames has no counterpart here.
    return EstimateLostFrames(lost_, SampleRate(), t, frames, flagged, isWASAPI_, 0);
}

AudioStreamerImplPA::AudioStreamerImplPA(int device, double requestedSampleRate, int bufferSize, bool hasInput,
                                         bool hasOutput)
    : hasInput_(hasInput), hasOutput_(hasOutput), device_(device), requestedRate_(requestedSampleRate),
      bufferSize_(bufferSize)
{
    const AudioDevice audioDevice = AudioDeviceForIndex(device);
    isWASAPI_ = audioDevice.HostApiType() == paWASAPI;
    isASIO_ = audioDevice.HostApiType() == paASIO;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info)
        throw std::runtime_error("AudioStreamerImplPA::AudioStreamerImplPA, Pa_GetDeviceInfo() failed.");

    // A request of 0 is replaced by the device's default here, before the choice is made.
    const double rate = ChooseSampleRate(device, hasInput, requestedSampleRate == 0 ? info->defaultSampleRate
                                                                                   : requestedSampleRate);
    // Without a buffer size the latency is the geometric mean of the device's low and high
    // defaults: 0.01 s and 0.09 s give 0.03 s. Otherwise the size is turned into seconds: 480
    // frames at 48000 Hz are 0.01 s.
    const double latency = bufferSize <= 0
                               ? std::sqrt(info->defaultLowInputLatency * info->defaultHighInputLatency)
                               : bufferSize / rate;
    PaStreamParameters input{}, output{};
    input.device = output.device = device;
    input.channelCount = info->maxInputChannels;
    output.channelCount = info->maxOutputChannels;
    input.sampleFormat = output.sampleFormat = paFloat32;
    // WASAPI input asks for at least 0.2 s, whatever the buffer size says; the output keeps the
    // computed latency.
    input.suggestedLatency = isWASAPI_ && latency < 0.2 ? 0.2 : latency;
    output.suggestedLatency = latency;

    // Stored before the stream opens, because a callback that arrives before Start sizes its
    // silence by this count.
    openedOutputChannels_.store(hasOutput ? output.channelCount : 0, std::memory_order_relaxed);
    PaStream* stream = nullptr;
    const double started = NowSeconds();
    // The buffer length is left to PortAudio, so `frames` may differ from one callback to the
    // next. A null parameter block leaves that direction closed.
    const PaError result = Pa_OpenStream(&stream, hasInput ? &input : nullptr, hasOutput ? &output : nullptr, rate,
                                         paFramesPerBufferUnspecified, paNoFlag, PACallback, this);
    const double openTime = NowSeconds() - started;
    // The two errors that depend on the device's description are reported with its details; the
    // remaining ones go to ThrowPAError below. stream_ is set only after all these checks, so it
    // never holds the result of a failed open.
    if (result == paInvalidDevice) {
        std::ostringstream text;
        text << "Pa_OpenStream: invalid device\n"
             << "dev " << device << ": " << audioDevice.DeviceName() << "\n"
             << "Pa_GetDeviceCount(): " << Pa_GetDeviceCount();
        text << "\nname: " << info->name << "\nin: " << info->maxInputChannels << "\nout: " << info->maxOutputChannels;
        PN_LOG_ERROR << text.str();
        throw std::runtime_error(text.str());
    }
    if (result == paInvalidChannelCount) {
        std::ostringstream text;
        text << "Pa_OpenStream: invalid number of channels\n"
             << "dev " << device << ": " << audioDevice.DeviceName() << "\n";
        if (hasInput)
            text << "input with " << input.channelCount << " channels\n";
        else
            text << "input not enabled\n";
        if (hasOutput)
            text << "output with " << output.channelCount << " channels\n";
        else
            text << "output not enabled\n";
        PN_LOG_ERROR << text.str();
        throw std::runtime_error(text.str());
    }
    ThrowPAError("Pa_OpenStream", result);
    stream_ = stream;

    // The opened stream may run at a slightly different rate than asked for. The actual one goes
    // into the format; if PortAudio gives no information, the requested one is assumed.
    const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
    const double actualRate = streamInfo ? streamInfo->sampleRate : rate;
    if (actualRate != rate)
        PN::ArchivedOutput() << "Stream was opened at " << actualRate << " Hz, but " << rate << " Hz was requested." << std::endl;
    PN_LOG_INFO << "new AudioStreamerImplPA, device: " << device << " stream: " << stream_
                << " inCC: " << (hasInput ? input.channelCount : 0) << " outCC: " << (hasOutput ? output.channelCount : 0)
                << " bufSize: " << bufferSize << " inLatency: " << (streamInfo ? streamInfo->inputLatency : 0)
                << " outLatency: " << (streamInfo ? streamInfo->outputLatency : 0)
                << " reqSampleRate: " << requestedSampleRate << " actualRate: " << actualRate
                << " openTime: " << openTime;
    SetFormat(hasInput ? input.channelCount : 0, hasOutput ? output.channelCount : 0, actualRate);
}

AudioStreamerImplPA::~AudioStreamerImplPA()
{
    // Logged and not thrown, since an exception must not leave a destructor.
    LogPAError("Pa_CloseStream", Pa_CloseStream(stream_));
}

void AudioStreamerImplPA::Start(bool)
{
    PN_LOG_VERBOSE << "starting PA (" << Letters(hasInput_, hasOutput_) << ")";
    // The order counts: lost_ is reset before the release store, so a callback that sees running_
    // also sees the reset. running_ is set before Pa_StartStream because callbacks may come before
    // that call returns and would otherwise output silence. A failed start takes the flag back
    // before the error is thrown.
    lost_.hasPrevious = false;
    running_.store(true, std::memory_order_release);
    const PaError result = Pa_StartStream(stream_);
    if (result != paNoError)
        running_.store(false, std::memory_order_release);
    ThrowPAError("Pa_StartStream", result);
}

void AudioStreamerImplPA::Stop()
{
    PN_LOG_VERBOSE << "stopping PA (" << Letters(hasInput_, hasOutput_) << ")";
    // running_ stays set while Pa_StopStream waits, so the last buffers are still served and not
    // replaced by silence.
    LogPAError("Pa_StopStream", Pa_StopStream(stream_));
    running_.store(false, std::memory_order_release);
    // Pa_StopStream has waited for the last callback; this makes its work
    // visible here before the streamer is changed or started again.
    (void)servedCallbacks_.load(std::memory_order_acquire);
}

bool AudioStreamerImplPA::IsActive()
{
    // PortAudio answers 1, 0 or a negative error code; an error counts as inactive.
    return Pa_IsStreamActive(stream_) == 1;
}

} // namespace PN::AudioHW
