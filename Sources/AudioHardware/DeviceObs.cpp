#include "AudioHardware/DeviceObs.h"

#include "AudioHardware/DeviceList.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/Threads.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace PN {

struct DeviceObs::Impl {
    boost::function<void()> post;
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int stopFd = -1;
    std::thread thread;

    void Run()
    {
        pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stopFd, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0)
                continue; // EINTR
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            udev_device* device = udev_monitor_receive_device(monitor);
            if (!device)
                continue;
            const char* action = udev_device_get_action(device);
            const char* path = udev_device_get_devpath(device);
            OnDeviceEvent(action ? action : "", path ? path : "", post);
            udev_device_unref(device);
        }
    }

    ~Impl()
    {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
        if (stopFd >= 0)
            close(stopFd);
    }
};

namespace {

void PostUpdateDeviceList()
{
    MainThreadCaller().Call([] {
        try {
            UpdateDeviceList();
        } catch (const std::exception&) {
            // Logged where it was thrown; the list stays as it is.
        }
    });
}

} // namespace

DeviceObs::DeviceObs() : DeviceObs(PostUpdateDeviceList) {}

DeviceObs::DeviceObs(boost::function<void()> post) : impl_(std::make_unique<Impl>())
{
    impl_->post = std::move(post);
    impl_->context = udev_new();
    if (impl_->context)
        impl_->monitor = udev_monitor_new_from_netlink(impl_->context, "udev");
    if (!impl_->monitor || udev_monitor_filter_add_match_subsystem_devtype(impl_->monitor, "sound", nullptr) < 0 ||
        udev_monitor_enable_receiving(impl_->monitor) < 0)
        throw std::runtime_error("The udev monitor of sound devices could not be started.");
    impl_->stopFd = eventfd(0, EFD_CLOEXEC);
    if (impl_->stopFd < 0)
        throw std::runtime_error("The udev monitor of sound devices could not be started.");
    impl_->thread = std::thread([impl = impl_.get()] {
        SetCurrentThreadName("DeviceObs");
        impl->Run();
    });
}

DeviceObs::~DeviceObs()
{
    const uint64_t one = 1;
    if (write(impl_->stopFd, &one, sizeof one) < 0) {
        // The thread then stays blocked; detaching keeps the exit going.
        impl_->thread.detach();
        impl_.release();
        return;
    }
    impl_->thread.join();
}

void DeviceObs::OnDeviceEvent(const std::string& action, const std::string& devicePath,
                              const boost::function<void()>& post)
{
    if (action == "add")
        PN_LOG_INFO << "OnDeviceAdded";
    else if (action == "remove")
        PN_LOG_INFO << "OnDeviceRemoved";
    else
        PN_LOG_INFO << "OnDeviceStateChanged: dwNewState: " << action << ", pwstrDeviceId: " << devicePath;
    if (post)
        post();
}

} // namespace PN
