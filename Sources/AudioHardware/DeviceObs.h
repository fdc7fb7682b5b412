#pragma once
// Watches the system's sound devices (udev, subsystem "sound") on a thread of its
// own and posts a device-list update to the main thread when the devices that
// carry audio change. A rebuild of the list closes and reopens every stream, so
// an event of a device without audio (a MIDI keyboard's card, its control node)
// must not cause one.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/function.hpp>

namespace PN {

class DeviceObs {
public:
    // Posts PN::UpdateDeviceList through the main thread's caller. Throws
    // std::runtime_error when the system gives no device monitor.
    DeviceObs();
    // `post` stands in for the posting (tests).
    explicit DeviceObs(boost::function<void()> post);
    ~DeviceObs();
    DeviceObs(const DeviceObs&) = delete;
    DeviceObs& operator=(const DeviceObs&) = delete;

    // One device event: logs it and posts one update. The actions are udev's
    // ("add", "remove", "change" …).
    static void OnDeviceEvent(const std::string& action, const std::string& devicePath,
                              const boost::function<void()>& post);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The PCM nodes of the system's sound cards ("pcmC0D0p", "pcmC1D0c" …), kept
// current from udev's events; only they carry audio.
class SoundDeviceEvents {
public:
    // `pcmNodes`: the nodes present when watching starts (ListPcmNodes).
    SoundDeviceEvents(std::vector<std::string> pcmNodes, boost::function<void()> post);

    // One udev event (action, device path): passed on to DeviceObs::OnDeviceEvent
    // when it adds, removes or changes a PCM node, or changes a card that has
    // some (the card turning ready after its nodes appeared); else logged at the
    // verbose level only.
    void OnEvent(const std::string& action, const std::string& devicePath);

    const std::set<std::string>& PcmNodes() const { return pcmNodes_; }

    // The PCM nodes udev knows now; empty when it cannot be asked.
    static std::vector<std::string> ListPcmNodes();

private:
    std::set<std::string> pcmNodes_;
    boost::function<void()> post_;
};

} // namespace PN
