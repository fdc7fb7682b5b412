#pragma once
// Watches the system's sound devices (udev, subsystem "sound") on a thread of its
// own and posts a device-list update to the main thread for every change.

#include <memory>
#include <string>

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

} // namespace PN
