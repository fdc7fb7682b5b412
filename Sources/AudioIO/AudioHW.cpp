/*
 * Holds the chosen devices, rate, buffer size and channel maps, and brings the input and output
 * streamers in line with them. The setters only store; Apply reconfigures the streamers from the
 * stored values and then starts or stops them through SyncRunningState. That decision is made
 * again when a SpinnerToken comes or goes or the application turns active or inactive, while a
 * device change leads back to Apply. All of it shares one Settings object without a lock.
 */
#include "AudioIO/AudioHW.h"

#include "AudioHardware/DeviceList.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/Streamers.h"
#include "Utils/ApplicationActive.h"
#include "Utils/Logging.h"

#include <regex>
#include <stdexcept>

namespace PN::AudioHW {
namespace {

struct Settings {
    std::string inputIdentifier;
    std::string outputIdentifier;
    double sampleRate = 0;
    int bufferSize = 0;
    bool inputEnabled = false;
    ChannelMapTable inputMaps;
    ChannelMapTable outputMaps;
    int holders = 0;
    int forcingHolders = 0;
    bool applicationActive = true;
    bool deviceObserverRegistered = false;
    boost::signals2::scoped_connection activation;
};

Settings& S()
{
    static Settings settings;
    return settings;
}

} // namespace

void SetInputDeviceName(const std::string& identifier) { S().inputIdentifier = identifier; }
void SetOutputDeviceName(const std::string& identifier) { S().outputIdentifier = identifier; }

void Configure(const std::string& inputIdentifier, const std::string& outputIdentifier, int bufferSize,
               bool inputEnabled)
{
    Settings& s = S();
    s.inputIdentifier = inputIdentifier;
    s.outputIdentifier = outputIdentifier;
    s.bufferSize = bufferSize;
    s.inputEnabled = inputEnabled;
}

void SetSampleRate(double rate) { S().sampleRate = rate; }
void SetBufferSize(int frames) { S().bufferSize = frames; }
void SetInputEnabled(bool enabled) { S().inputEnabled = enabled; }
double SampleRate() { return S().sampleRate; }
int BufferSize() { return S().bufferSize; }
bool InputEnabled() { return S().inputEnabled; }

void SetChannelMaps(const ChannelMapTable& inputMaps, const ChannelMapTable& outputMaps)
{
    S().inputMaps = inputMaps;
    S().outputMaps = outputMaps;
}

// An empty identifier is the mark for following the default, which FindAudioDevice resolves anew
// at each call.
void FollowDefaultInputDevice() { S().inputIdentifier.clear(); }
void FollowDefaultOutputDevice() { S().outputIdentifier.clear(); }
bool IsFollowingDefaultInputDevice() { return S().inputIdentifier.empty(); }
bool IsFollowingDefaultOutputDevice() { return S().outputIdentifier.empty(); }

AudioDevice CurrentInputDevice()
{
    return FindAudioDevice(S().inputIdentifier, true);
}

AudioDevice CurrentOutputDevice()
{
    AudioDevice device = FindAudioDevice(S().outputIdentifier, false);
    // A chosen output that is gone gives way to the default, which can be invalid too; the input
    // has no such fallback.
    return device.IsValid() ? device : DefaultOutputDevice();
}

std::vector<int> InputChannelMap()
{
    return InputStreamer().InputChannelMap();
}

std::vector<int> OutputChannelMap()
{
    return OutputStreamer().OutputChannelMap();
}

int InputChannelCount()
{
    return InputStreamer().InputChannelCount();
}

std::vector<int> ChannelMapFor(const AudioDevice& device, bool isInput)
{
    if (!device.IsValid())
        return {};
    const ChannelMapTable& table = isInput ? S().inputMaps : S().outputMaps;
    // A stored map is used as it is, even an empty one; otherwise the channels are taken in order
    // from 0.
    const auto found = table.find(device.DeviceUID());
    return found != table.end() ? found->second : device.DefaultChannels(isInput);
}

void Apply(bool applyInput, bool applyOutput)
{
    Settings& s = S();
    // The device list has a single observer slot, so the flag keeps a second Apply from
    // registering again.
    if (!s.deviceObserverRegistered) {
        s.deviceObserverRegistered = true;
        OnDeviceListChange([] { OnDevicesChanged(); });
    }
    // Both checks come before any reconfiguring, so an invalid choice leaves the streamers as they
    // were.
    if (applyInput && !CurrentInputDevice().IsValid())
        throw std::runtime_error("The selected input device is invalid.");
    if (applyOutput && !CurrentOutputDevice().IsValid())
        throw std::runtime_error("The selected output device is invalid.");
    const AudioDevice input = CurrentInputDevice();
    const AudioDevice output = CurrentOutputDevice();
    std::string error;
    if (!ReconfigureStreamersImpl(input, output, ChannelMapFor(input, true), ChannelMapFor(output, false),
                                  s.sampleRate, s.bufferSize, s.inputEnabled, &error, applyInput, applyOutput))
        throw std::runtime_error(error);
    SyncRunningState(true);
}

void TryApply(bool applyInput, bool applyOutput)
{
    try {
        Apply(applyInput, applyOutput);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "AudioHW::Apply failed: " << e;
    }
}

void SyncRunningState(bool flag)
{
    const Settings& s = S();
    // Forcing holders keep the streamers running in the background too, ordinary ones only while
    // the application is active. With one ordinary holder, turning inactive makes this false, and
    // a streamer then runs only if it has work.
    const bool keepRunning = s.forcingHolders > 0 || (s.holders > 0 && s.applicationActive);
    AudioStreamer& output = OutputStreamer();
    AudioStreamer& input = InputStreamer();
    // While one device serves both, the two are one streamer.
    AudioStreamer* const streamers[] = {&output, &input == &output ? nullptr : &input};
    for (AudioStreamer* streamer : streamers) {
        if (!streamer || !streamer->HasImpl())
            continue;
        if (keepRunning) {
            if (!streamer->IsActive())
                streamer->Start(flag);
        } else if (streamer->HasWork() != streamer->IsActive()) {
            // Work and activity disagree here, so exactly one of start and stop is due; when they
            // agree, nothing is touched.
            if (streamer->HasWork())
                streamer->Start(flag);
            else
                streamer->Stop();
        }
    }
    ArmIdleCloseTimer(output.HasWork() || input.HasWork());
}

void TrySyncRunningState(bool flag)
{
    try {
        SyncRunningState(flag);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "AudioHW::SyncRunningState failed: " << e;
    }
}

void StartStopSpinner()
{
    Settings& s = S();
    if (!s.activation.connected())
        s.activation = ApplicationActiveSignal().connect([](bool active) { OnApplicationActive(active); });
    // Failures are logged instead of thrown, which matters because the destructor of SpinnerToken
    // comes through here.
    TrySyncRunningState(false);
}

void OnApplicationActive(bool active)
{
    S().applicationActive = active;
    StartStopSpinner();
}

void OnDevicesChanged()
{
    if (ClosedForIdle())
        return;
    // Each direction is judged alone, so a lost input does not keep the output from being applied.
    const bool inputOk = S().inputEnabled && CurrentInputDevice().IsValid();
    const bool outputOk = CurrentOutputDevice().IsValid();
    if (inputOk || outputOk)
        TryApply(inputOk, outputOk);
}

std::string CalibrationRecordFor(const std::string& deviceName)
{
    try {
        // The word boundaries reject a longer run of digits. The pattern is built once, on the
        // first call.
        static const std::regex pattern(R"(\b333D01 1([0-9]{6})([0-9]{16})\b)");
        std::smatch match;
        if (!std::regex_search(deviceName, match, pattern))
            return {};
        // The parts make 8 + 6 + 5 + 6 + 16 = 41 characters, and the loop pads them with three
        // spaces to 44, a multiple of 4.
        std::string record = "333D01  " + match[1].str() + "    1" + match[1].str() + match[2].str();
        while (record.size() % 4 != 0)
            record += ' ';
        return record;
    } catch (const std::regex_error&) {
        return {};
    }
}

std::string InputCalibrationRecord()
{
    // A device without information has an empty name, so the record is empty too.
    return CalibrationRecordFor(FindAudioDevice(S().inputIdentifier, true).DeviceName());
}

SpinnerToken::SpinnerToken(bool forcing) : forcing_(forcing)
{
    // Counted before the sync, so that it takes this token into account. A forcing token counts in
    // both totals.
    ++S().holders;
    if (forcing_)
        ++S().forcingHolders;
    StartStopSpinner();
}

SpinnerToken::~SpinnerToken()
{
    // The counts drop first, so the last token to go lets streamers without work stop.
    --S().holders;
    if (forcing_)
        --S().forcingHolders;
    StartStopSpinner();
}

} // namespace PN::AudioHW
