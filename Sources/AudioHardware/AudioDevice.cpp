/*
 * Answers questions about one audio device from the PaDeviceInfo held by its shared implementation
 * object. The accessors read that pointer afresh at each call, so when the device list clears or
 * replaces it, the copies change their answers together; while it is null, counts and sizes are 0
 * and the device name is empty. The identifier lives in the implementation object itself and
 * outlasts an absence. The free functions compute the identifier and the buffer size from plain
 * values, without needing a device.
 */
#include "AudioHardware/AudioDevice.h"
#include "Utils/StdoutArchive.h"

#include "Platform/PortAudio/PortAudio.h"

#include <algorithm>
#include <iostream>
#include <numeric>

namespace PN {

AudioDevice::AudioDevice() : impl_(boost::shared_ptr<AudioDeviceImpl>(new AudioDeviceImpl)) {}

AudioDevice::AudioDevice(boost::shared_ptr<AudioDeviceImpl> impl) : impl_(std::move(impl))
{
    // A null pointer is replaced by a new placeholder, because the other methods dereference impl_
    // unchecked.
    if (!impl_)
        impl_.reset(new AudioDeviceImpl);
}

int AudioDevice::TotalInputChannels() const
{
    return impl_->info ? impl_->info->maxInputChannels : 0;
}

int AudioDevice::TotalOutputChannels() const
{
    return impl_->info ? impl_->info->maxOutputChannels : 0;
}

int AudioDevice::HostApiType() const
{
    if (!impl_->info)
        return 0;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(impl_->info->hostApi);
    return api ? api->type : 0;
}

std::string AudioDevice::DeviceName() const
{
    if (!impl_->info)
        return {};
    const std::string name = impl_->info->name ? impl_->info->name : "";
    const PaHostApiInfo* api = Pa_GetHostApiInfo(impl_->info->hostApi);
    if (api && api->type == paWASAPI)
        return name;
    return std::string(api && api->name ? api->name : "") + " / " + name;
}

std::string AudioDevice::InputChannelName(int channel) const
{
    return "Channel " + std::to_string(channel + 1);
}

std::string AudioDevice::OutputChannelName(int channel) const
{
    return "Channel " + std::to_string(channel + 1);
}

std::vector<int> AudioDevice::DefaultChannels(bool isInput) const
{
    // A negative count would turn into a huge vector size, so it is raised to 0; a device with 2
    // channels gives {0, 1}.
    std::vector<int> channels(std::max(0, isInput ? TotalInputChannels() : TotalOutputChannels()));
    std::iota(channels.begin(), channels.end(), 0);
    return channels;
}

int MinBufferSizeFor(double highInputLatency, double highOutputLatency, double defaultRate)
{
    // Latencies are in seconds, so latency times rate is frames: 0.02 s at 48000 Hz is 960, and
    // doubling from 64 stops at 1024. A latency of 0 gives 64, and the bound of 2^30 keeps the
    // doubling within int.
    const double frames = std::max(highInputLatency, highOutputLatency) * defaultRate;
    int size = 64;
    while (size < frames && size < (1 << 30))
        size *= 2;
    return size;
}

// The ASIO branch of the design (sizes from the driver) has no counterpart here:
// every device takes the generic formula.
int AudioDevice::MinBufferSize() const
{
    const PaDeviceInfo* info = impl_->info;
    if (!info)
        return 0;
    return MinBufferSizeFor(info->defaultHighInputLatency, info->defaultHighOutputLatency, info->defaultSampleRate);
}

int AudioDevice::MaxBufferSize() const
{
    // Follows the minimum: 1024 gives 8192, and the 0 of a device without information stays 0.
    return 8 * MinBufferSize();
}

bool AudioDevice::PreferredStereoInputChannels(int&, int&) const
{
    PN::ArchivedOutput() << "placeholder bool PN::AudioDevice::PreferredStereoInputChannels(int &, int &) const" << std::endl;
    return false;
}

bool AudioDevice::PreferredStereoOutputChannels(int&, int&) const
{
    PN::ArchivedOutput() << "placeholder bool PN::AudioDevice::PreferredStereoOutputChannels(int &, int &) const" << std::endl;
    return false;
}

int AudioDevice::Latency(bool) const
{
    PN::ArchivedOutput() << "placeholder int PN::AudioDevice::Latency(bool)" << std::endl;
    return 0;
}

std::ostream& operator<<(std::ostream& out, const AudioDevice& device)
{
    return out << device.DeviceIndex() << ": (" << device.TotalInputChannels() << " in, "
               << device.TotalOutputChannels() << " out) " << device.DeviceUID();
}

std::string AudioDeviceIdentifier(const std::string& hostApiName, int inputChannels, int outputChannels,
                                  const std::string& deviceName)
{
    const char* direction = inputChannels > 0 ? (outputChannels > 0 ? "io" : "in") : (outputChannels > 0 ? "out" : "-");
    return hostApiName + " / " + direction + " / " + deviceName;
}

} // namespace PN
