#pragma once
// The scripts' audio devices: the `audio_device` class over the device list's
// shared records, and the procedures that list devices and choose the devices,
// channels and stream settings the streams are opened with.

#include "AudioHardware/AudioDevice.h"
#include "Utils/GuileUtils/SchemeClasses.h"

namespace PN {

// One handle on a device record. Handles from different calls for one device
// share its record, which the device list keeps across rebuilds, so they stay
// the same device after the device vanished or came back.
struct audio_device {
    AudioDevice device;
};

// Adds the audio-device procedures to the corvel-primitive table. Once,
// before the module is defined.
void RegisterAudioDeviceSchemeProcedures();

} // namespace PN

PN_SCHEME_CLASS(PN::audio_device, "audio_device", ::PN::ModuleTypeRecord("_p_audio_device"));
