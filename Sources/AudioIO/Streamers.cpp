/*
 * Owns the input and output streamers and opens, reuses or closes the PortAudio streams behind
 * them. When both devices are the same, one duplex stream on the output streamer serves both
 * directions, and InputStreamer returns that streamer. ReconfigureStreamersImpl chooses between
 * the two layouts, and ReconfigureStreamer replaces a stream only when its settings no longer fit.
 * An idle timer waits on its own thread, then has CloseIdleStreams run on the main thread. They
 * share State(), which has no lock apart from the timer's own.
 */
#include "AudioIO/Streamers.h"
#include "Utils/StdoutArchive.h"

#include "AudioHardware/DeviceList.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/AudioStreamerImplPA.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"

#include "Platform/PortAudio/PortAudio.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace PN::AudioHW {
namespace {

constexpr int kIdleCloseMs = 120000;

// A one-shot timer whose expiry runs on the main thread.
class IdleCloseTimer {
public:
    ~IdleCloseTimer() { Stop(); }

    // Start and Stop both raise generation_, and a waiting thread or queued call that holds an
    // older number does nothing. Starting again therefore replaces the earlier wait.
    void Start(int ms)
    {
        Stop();
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        const int generation = ++generation_;
        thread_ = std::thread([this, ms, generation] {
            std::unique_lock<std::mutex> lock(mutex_);
            // wait_for returns true when the generation changed and false on expiry with it
            // unchanged; the predicate also absorbs spurious wake-ups.
            if (condition_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return generation_ != generation; }))
                return;
            MainThreadCaller().Call([this, generation] {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // A Stop or Start may have come between the expiry and this call reaching the
                    // main thread.
                    if (generation_ != generation)
                        return;
                    running_ = false;
                }
                CloseIdleStreams();
            });
        });
    }

    void Stop()
    {
        std::thread waiting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++generation_;
            running_ = false;
            // The thread is taken out under the lock but joined outside it, because it needs
            // mutex_ to wake from its wait and finish.
            waiting = std::move(thread_);
        }
        condition_.notify_all();
        if (waiting.joinable())
            waiting.join();
    }

    bool IsRunning()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_;
    }

private:
    std::mutex mutex_; // guards generation_, running_ and thread_
    std::condition_variable condition_;
    int generation_ = 0;
    bool running_ = false;
    std::thread thread_;
};

struct StreamersState {
    std::unique_ptr<AudioStreamer> input;
    std::unique_ptr<AudioStreamer> output; // destroyed first, as the design has it
    bool shared = false;
    bool closedForIdle = false;
    std::function<bool(AudioStreamerImpl&)> idleClosable = [](AudioStreamerImpl& impl) {
        auto* pa = dynamic_cast<AudioStreamerImplPA*>(&impl);
        return pa && pa->IsASIO();
    };
    // Declared last so that it is destroyed first: its destructor joins the thread while the
    // streamers still exist.
    IdleCloseTimer timer;
};

StreamersState& State()
{
    static StreamersState state;
    return state;
}

AudioStreamer& Made(std::unique_ptr<AudioStreamer>& streamer)
{
    if (!streamer) {
        streamer = std::make_unique<AudioStreamer>();
        // PortAudio is re-initialised after device changes; streams cannot outlive it.
        SetDeviceListReleaseHook([] { ResetStreamers(); });
    }
    return *streamer;
}

bool IdleClosable(AudioStreamer& streamer)
{
    return streamer.HasImpl() && State().idleClosable(*streamer.Impl());
}

} // namespace

AudioStreamer& OutputStreamer()
{
    return Made(State().output);
}

AudioStreamer& InputStreamer()
{
    StreamersState& state = State();
    return state.shared ? OutputStreamer() : Made(state.input);
}

// Drops only the back ends; the AudioStreamer objects stay, so references from OutputStreamer and
// InputStreamer remain valid.
void ResetStreamers()
{
    StreamersState& state = State();
    if (state.output)
        state.output->ResetImpl();
    if (state.input)
        state.input->ResetImpl();
}

void ReconfigureStreamer(AudioStreamer& streamer, int device, const std::vector<int>& inputMap,
                         const std::vector<int>& outputMap, double sampleRate, int bufferSize, bool hasInput,
                         bool hasOutput)
{
    // Null without a back end or with one of another type; the latter is kept, and only its
    // channel maps change.
    auto* current = dynamic_cast<AudioStreamerImplPA*>(streamer.Impl());
    if (current && (current->Device() != device || current->HasInput() != hasInput ||
                    current->HasOutput() != hasOutput)) {
        streamer.ResetImpl();
        current = nullptr;
    }
    // No device: a PortAudio stream on some other device was already closed above.
    if (device == -1)
        return;
    if (current) {
        // A device may run at another rate than was asked for, so either match keeps the stream:
        // one requested at 48000 Hz but running at 44100 Hz survives a request for either rate,
        // but not for 96000 Hz.
        if (current->RequestedSampleRate() != sampleRate && current->SampleRate() != sampleRate) {
            PN_LOG_INFO << "Requesting a different sample rate, resetting impl. " << current->RequestedSampleRate()
                        << " -> " << sampleRate;
            streamer.ResetImpl();
        } else if (current->BufferSize() != bufferSize) {
            PN_LOG_INFO << "Requesting a different buffer size, resetting impl. " << current->BufferSize() << " -> "
                        << bufferSize;
            streamer.ResetImpl();
        }
    }
    if (!streamer.HasImpl()) {
        streamer.SetImpl(std::make_unique<AudioStreamerImplPA>(device, sampleRate, bufferSize, hasInput, hasOutput));
        State().closedForIdle = false;
    }
    streamer.SetChannelMaps(inputMap, outputMap);
}

bool ReconfigureStreamersImpl(const AudioDevice& inputDevice, const AudioDevice& outputDevice,
                              const std::vector<int>& inputMap, const std::vector<int>& outputMap, double sampleRate,
                              int bufferSize, bool inputEnabled, std::string* errorText, bool applyInput,
                              bool applyOutput)
{
    PN_LOG_INFO << "ReconfigureStreamersImpl  inDev: " << inputDevice.DeviceIndex()
                << " outDev: " << outputDevice.DeviceIndex() << " enableInput: " << (inputEnabled ? 1 : 0)
                << " sampleRate: " << sampleRate << " bufferSize: " << bufferSize;
    try {
        StreamersState& state = State();
        AudioStreamer& output = Made(state.output);
        AudioStreamer& input = Made(state.input);
        const bool shared = inputDevice.SameDevice(outputDevice);
        // A change of layout closes both back ends, so that neither still holds a device about to
        // be opened again, and hands the destinations to the streamer that InputStreamer now
        // returns.
        if (shared != state.shared) {
            state.shared = shared;
            output.ResetImpl();
            input.ResetImpl();
            if (shared)
                output.MoveDests(input);
            else
                input.MoveDests(output);
        }
        // One duplex stream serves both directions, so applyInput and applyOutput play no part
        // here.
        if (shared) {
            ReconfigureStreamer(output, outputDevice.DeviceIndex(), inputMap, outputMap, sampleRate, bufferSize, true,
                                true);
        } else {
            if (applyOutput)
                ReconfigureStreamer(output, outputDevice.DeviceIndex(), inputMap, outputMap, sampleRate, bufferSize,
                                    false, true);
            if (applyInput)
                ReconfigureStreamer(input, inputDevice.DeviceIndex(), inputMap, outputMap, sampleRate, bufferSize,
                                    true, false);
        }
    } catch (const std::exception& e) {
        // The output is configured before the input, so after a failure on the input the output
        // already has its new settings.
        if (errorText)
            *errorText = e.what();
        return false;
    }
    return true;
}

void ArmIdleCloseTimer(bool stop)
{
    StreamersState& state = State();
    if (stop) {
        state.timer.Stop();
        return;
    }
    // A running timer is not restarted: the two minutes count from the first arming.
    if (state.timer.IsRunning())
        return;
    AudioStreamer* candidate = state.output && state.output->HasImpl() ? state.output.get() : state.input.get();
    if (candidate && IdleClosable(*candidate))
        state.timer.Start(kIdleCloseMs);
}

bool IdleCloseTimerRunning()
{
    return State().timer.IsRunning();
}

bool ClosedForIdle()
{
    return State().closedForIdle;
}

void SetIdleClosePredicate(std::function<bool(AudioStreamerImpl&)> closable)
{
    // closable must not be empty, since IdleClosable calls it unchecked.
    State().idleClosable = std::move(closable);
}

void CloseIdleStreams()
{
    StreamersState& state = State();
    // Work may have begun since the timer was armed, and work on either streamer keeps both open.
    if ((state.output && state.output->HasWork()) || (state.input && state.input->HasWork()))
        return;
    for (AudioStreamer* streamer : {state.output.get(), state.input.get()}) {
        if (!streamer || !IdleClosable(*streamer))
            continue;
        // A replaced predicate may accept another type of back end, so the cast can fail and the
        // log then shows -1.
        auto* pa = dynamic_cast<AudioStreamerImplPA*>(streamer->Impl());
        PN_LOG_INFO << "Closing idle ASIO stream, device: " << (pa ? pa->Device() : -1);
        streamer->ResetImpl();
        state.closedForIdle = true;
    }
}

void DumpDevices()
{
    // PortAudio's count functions return negative error codes, for instance before initialisation,
    // and the loops then run zero times.
    for (int i = 0, n = Pa_GetHostApiCount(); i < n; ++i) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(i);
        if (api)
            PN::ArchivedOutput() << "api " << i << ", deviceCount: " << api->deviceCount << ", name: " << api->name << "\n";
    }
    PN::ArchivedOutput() << "\n";
    for (int i = 0, n = Pa_GetDeviceCount(); i < n; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info)
            continue;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        PN::ArchivedOutput() << "device " << i << ", " << (api ? api->name : "") << " / " << info->name << "\n"
                  << info->maxInputChannels << " in, " << info->maxOutputChannels << " out, "
                  << info->defaultSampleRate << " Hz\n"
                  << "input latency: " << info->defaultLowInputLatency << " -> " << info->defaultHighInputLatency
                  << "\n"
                  << "output latency: " << info->defaultLowOutputLatency << " -> " << info->defaultHighOutputLatency
                  << "\n\n";
    }
    PN::ArchivedOutput().flush();
}

} // namespace PN::AudioHW
