#pragma once
// The process's audio settings (main thread): the selected devices, rate, buffer
// size, input switch and channel maps; Apply turns them into open streams on the
// two streamers and SyncRunningState decides whether those run.
//
//   PN::AudioHW::SetBufferSize(512);
//   PN::AudioHW::Apply(false, true);          // throws std::runtime_error
//   PN::AudioHW::OutputStreamer().AddSource(source, onError, onEnd);
//   PN::AudioHW::SyncRunningState(true);

#include "AudioHardware/AudioDevice.h"

#include <map>
#include <string>
#include <vector>

namespace PN::AudioHW {

using ChannelMapTable = std::map<std::string, std::vector<int>>;

void SetInputDeviceName(const std::string& identifier);
void SetOutputDeviceName(const std::string& identifier);
void Configure(const std::string& inputIdentifier, const std::string& outputIdentifier, int bufferSize,
               bool inputEnabled);
void SetSampleRate(double rate);     // 0: the device's default rate
void SetBufferSize(int frames);      // 0 or less: the device's default latency
void SetInputEnabled(bool enabled);
void SetChannelMaps(const ChannelMapTable& inputMaps, const ChannelMapTable& outputMaps);
void FollowDefaultInputDevice();
void FollowDefaultOutputDevice();
bool IsFollowingDefaultInputDevice();
bool IsFollowingDefaultOutputDevice();
double SampleRate();
int BufferSize();
bool InputEnabled();

// May be an invalid placeholder.
AudioDevice CurrentInputDevice();
// The system's default output when the selected one is not there.
AudioDevice CurrentOutputDevice();
// The maps last applied to the streamers.
std::vector<int> InputChannelMap();
std::vector<int> OutputChannelMap();
// The open input stream's channel count; 0 without one.
int InputChannelCount();
// The table's map for the device, else all of its channels; empty for an invalid device.
std::vector<int> ChannelMapFor(const AudioDevice& device, bool isInput);

// Opens what the settings ask for. Throws std::runtime_error "The selected input
// device is invalid." (or output) before anything is reopened, or the text of a
// stream that cannot be opened.
void Apply(bool applyInput, bool applyOutput);
// Apply, logging a failure instead of throwing.
void TryApply(bool applyInput, bool applyOutput);
// Starts or stops the streams: they run while a forcing token is held, or while
// any token is held and the application is active; otherwise while they have work.
void SyncRunningState(bool flag);
void TrySyncRunningState(bool flag);
void StartStopSpinner();
void OnApplicationActive(bool active);
// After a device-list rebuild: reopens what the settings ask for, unless the idle
// close shut the streams (they reopen on the next Apply).
void OnDevicesChanged();

// The calibration text derived from the input device's name ("333D01 1" and 22
// digits), empty when the name carries none.
std::string InputCalibrationRecord();
// The same for a given display name.
std::string CalibrationRecordFor(const std::string& deviceName);

// Held while the streams should keep running (document windows hold one).
class SpinnerToken {
public:
    explicit SpinnerToken(bool forcing = false);
    ~SpinnerToken();
    SpinnerToken(const SpinnerToken&) = delete;
    SpinnerToken& operator=(const SpinnerToken&) = delete;

private:
    bool forcing_;
};

} // namespace PN::AudioHW
