#pragma once
// One audio device of the device list. Copies share one implementation object,
// which the list keeps for the whole process, so a device that goes away and
// comes back is the same object again (with a new index); one that is gone
// stays invalid in every copy held elsewhere.

#include <iosfwd>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

struct PaDeviceInfo;

namespace PN {

struct AudioDeviceImpl {
    // "<host API name> / <io|in|out|-> / <PortAudio device name>"; empty for a placeholder.
    std::string identifier;
    // −1 while the device is not in the current PortAudio enumeration.
    int index = -1;
    // Owned by PortAudio; valid until PortAudio is terminated, so the list clears it first.
    const PaDeviceInfo* info = nullptr;
};

class AudioDevice {
public:
    // A new placeholder (its own implementation object, invalid).
    AudioDevice();
    explicit AudioDevice(boost::shared_ptr<AudioDeviceImpl> impl);

    bool IsValid() const { return impl_->index != -1; }
    int DeviceIndex() const { return impl_->index; }
    bool SameDevice(const AudioDevice& other) const { return impl_ == other.impl_; }

    int TotalInputChannels() const;
    int TotalOutputChannels() const;
    // PortAudio's host API type id; 0 without device information.
    int HostApiType() const;
    // "<host API name> / <device name>", the bare name on WASAPI, empty without information.
    std::string DeviceName() const;
    const std::string& DeviceUID() const { return impl_->identifier; }
    // Not known on this platform: empty texts.
    std::string DeviceManufacturer() const { return {}; }
    std::string DeviceTransportType() const { return {}; }
    std::string DeviceUSBPath() const { return {}; }
    // "Channel <channel + 1>".
    std::string InputChannelName(int channel) const;
    std::string OutputChannelName(int channel) const;
    // 0 … n − 1 over the device's channels of that direction.
    std::vector<int> DefaultChannels(bool isInput) const;
    // Frames; 0 without device information.
    int MinBufferSize() const;
    int MaxBufferSize() const;
    // Not implemented on this platform: write a placeholder line to standard output.
    bool PreferredStereoInputChannels(int& left, int& right) const;
    bool PreferredStereoOutputChannels(int& left, int& right) const;
    int Latency(bool isInput) const;

    const boost::shared_ptr<AudioDeviceImpl>& Impl() const { return impl_; }

private:
    boost::shared_ptr<AudioDeviceImpl> impl_; // never null
};

// "<index>: (<inputs> in, <outputs> out) <identifier>", the form the log shows.
std::ostream& operator<<(std::ostream& out, const AudioDevice& device);

// The identifier of a device from its host API name, channel counts and name.
std::string AudioDeviceIdentifier(const std::string& hostApiName, int inputChannels, int outputChannels,
                                  const std::string& deviceName);

// The smallest power of two from 64 that holds the larger default high latency
// at the default rate.
int MinBufferSizeFor(double highInputLatency, double highOutputLatency, double defaultRate);

} // namespace PN
