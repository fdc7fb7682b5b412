#pragma once
// The process's list of audio devices (main thread only): every PortAudio device
// with at least one channel, kept current when the system's sound devices change.
//
//   for (int i = 0, n = PN::CountAudioDevices(); i < n; ++i)
//       std::cout << PN::GetAudioDevice(i).DeviceName() << "\n";

#include "AudioHardware/AudioDevice.h"

#include <string>

#include <boost/function.hpp>

namespace PN {

// Builds the list when it is empty; `force` empties it (every known device turns
// invalid) and builds it again. The first call initialises PortAudio for the rest
// of the process and starts watching for device changes.
void RefreshDeviceList(bool force);

int CountAudioDevices();
// The device at `position` of the list; throws std::out_of_range outside
// 0 … CountAudioDevices() − 1 (positions come from the scripts).
AudioDevice GetAudioDevice(int position);
// The device of a PortAudio index: the shared placeholder for −1; otherwise the
// registry's device of that identifier, brought up to date (made when new).
AudioDevice AudioDeviceForIndex(int portAudioIndex);
// By identifier; an empty one means the default device of that direction, an
// unknown one gives an invalid placeholder.
AudioDevice FindAudioDevice(const std::string& identifier, bool isInput);
// The preferred host API's default device of that direction.
AudioDevice DefaultAudioDevice(bool isInput);
inline AudioDevice DefaultInputDevice() { return DefaultAudioDevice(true); }
inline AudioDevice DefaultOutputDevice() { return DefaultAudioDevice(false); }

// The one observer told after every rebuild caused by a device change.
void OnDeviceListChange(boost::function<void()> observer);
// Rebuilds caused by device changes so far.
int DeviceListChangeCount();

// Re-enumerates after a device change: PortAudio cannot re-enumerate while it is
// initialised, so everything holding it lets go first (the release hook resets
// the streams), PortAudio is initialised afresh, the list rebuilt and the
// observer told, which opens the streams again. A failing re-initialisation is
// logged and thrown, and the list stays empty.
void UpdateDeviceList();

// Called by UpdateDeviceList before PortAudio is shut down, to close every
// stream; the audio streams' owner installs it.
void SetDeviceListReleaseHook(boost::function<void()> hook);

// The host API whose devices come first and whose defaults are the default
// devices: the first of the preference table that PortAudio offers (JACK while a
// server runs, else ALSA); −1 when none is.
int PreferredHostApiIndex();

} // namespace PN
