/*
 * Turns udev events of sound devices into requests to rebuild the device list. A thread waits in
 * poll on the udev monitor and a stop descriptor; each event goes to SoundDeviceEvents, which
 * compares it with its set of PCM nodes and calls the post function when audio devices are
 * affected. The default post function hands UpdateDeviceList to the main thread's caller, so the
 * watching thread leaves the list alone. The destructor signals the stop descriptor and joins the
 * thread.
 */
#include "AudioHardware/DeviceObs.h"

#include "AudioHardware/DeviceList.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/Threads.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <thread>

namespace PN {

struct DeviceObs::Impl {
    boost::function<void()> post;
    std::unique_ptr<SoundDeviceEvents> events;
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
            // The stop descriptor is looked at first, so a stop wins over waiting device events.
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            udev_device* device = udev_monitor_receive_device(monitor);
            if (!device)
                continue;
            const char* action = udev_device_get_action(device);
            const char* path = udev_device_get_devpath(device);
            events->OnEvent(action ? action : "", path ? path : "");
            udev_device_unref(device);
        }
    }

    // Also runs when the constructor of DeviceObs throws halfway, hence the checks: each handle is
    // released only if it was obtained.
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

// udev's names of a card ("card1") and of its PCM nodes ("pcmC1D0p").
// Compiled at the first device event, not before main(): the two took a
// million instructions of every start, a script run's too, that never sees one.
const std::regex& CardName()
{
    static const std::regex pattern("card([0-9]+)");
    return pattern;
}
const std::regex& PcmName()
{
    static const std::regex pattern("pcmC([0-9]+)D[0-9]+[pc]");
    return pattern;
}

std::string LastComponent(const std::string& path)
{
    // A path ending in "/sound/card1/pcmC1D0p" gives "pcmC1D0p"; text without a slash comes back
    // whole.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
    // Starts from the nodes already present, so that removing one of them later counts as a
    // change.
    impl_->events = std::make_unique<SoundDeviceEvents>(SoundDeviceEvents::ListPcmNodes(), impl_->post);
    impl_->context = udev_new();
    if (impl_->context)
        impl_->monitor = udev_monitor_new_from_netlink(impl_->context, "udev");
    // The filter has to be in place before receiving is enabled. A null device type lets
    // everything of the subsystem through.
    if (!impl_->monitor || udev_monitor_filter_add_match_subsystem_devtype(impl_->monitor, "sound", nullptr) < 0 ||
        udev_monitor_enable_receiving(impl_->monitor) < 0)
        throw std::runtime_error("The udev monitor of sound devices could not be started.");
    impl_->stopFd = eventfd(0, EFD_CLOEXEC);
    if (impl_->stopFd < 0)
        throw std::runtime_error("The udev monitor of sound devices could not be started.");
    // Started last, when the handles it reads exist. The thread holds a bare pointer to Impl, so
    // Impl must outlive it.
    impl_->thread = std::thread([impl = impl_.get()] {
        SetCurrentThreadName("DeviceObs");
        impl->Run();
    });
}

DeviceObs::~DeviceObs()
{
    // An eventfd takes an eight-byte integer; adding 1 makes it readable, which wakes the poll in
    // Run.
    const uint64_t one = 1;
    if (write(impl_->stopFd, &one, sizeof one) < 0) {
        // The thread then stays blocked; detaching keeps the exit going.
        impl_->thread.detach();
        // Left allocated, because the detached thread goes on using it.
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

SoundDeviceEvents::SoundDeviceEvents(std::vector<std::string> pcmNodes, boost::function<void()> post)
    : pcmNodes_(pcmNodes.begin(), pcmNodes.end()), post_(std::move(post))
{
}

void SoundDeviceEvents::OnEvent(const std::string& action, const std::string& devicePath)
{
    const std::string name = LastComponent(devicePath);
    std::smatch match;
    bool changed = false;
    // The set decides whether an add or remove matters: adding a known node or removing an unknown
    // one changes nothing. Any other action on a PCM node counts as a change.
    if (std::regex_match(name, PcmName())) {
        if (action == "add")
            changed = pcmNodes_.insert(name).second;
        else if (action == "remove")
            changed = pcmNodes_.erase(name) > 0;
        else
            changed = true;
    } else if (action == "change" && std::regex_match(name, match, CardName())) {
        // "card1" gives the prefix "pcmC1D", and lower_bound finds the first node not sorted
        // before it. The D keeps card1 from matching "pcmC10D0p".
        const std::string prefix = "pcmC" + match[1].str() + "D";
        const auto first = pcmNodes_.lower_bound(prefix);
        changed = first != pcmNodes_.end() && first->compare(0, prefix.size(), prefix) == 0;
    }
    if (changed)
        DeviceObs::OnDeviceEvent(action, devicePath, post_);
    else
        PN_LOG_VERBOSE << "Sound device event leaves the audio devices as they are: " << action << " " << devicePath;
}

std::vector<std::string> SoundDeviceEvents::ListPcmNodes()
{
    std::vector<std::string> nodes;
    udev* context = udev_new();
    if (!context)
        return nodes;
    if (udev_enumerate* enumerate = udev_enumerate_new(context)) {
        if (udev_enumerate_add_match_subsystem(enumerate, "sound") >= 0 &&
            udev_enumerate_scan_devices(enumerate) >= 0) {
            udev_list_entry* entry;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
            {
                // Copied out here, because the entries belong to the enumeration, which is
                // released below.
                const std::string name = LastComponent(udev_list_entry_get_name(entry));
                if (std::regex_match(name, PcmName()))
                    nodes.push_back(name);
            }
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
    return nodes;
}

} // namespace PN
