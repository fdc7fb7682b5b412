/*
 * Enumerates PortAudio's devices into a sorted list whose entries come from a registry keyed by
 * identifier. One function-local state holds both, together with the PortAudio guard and the
 * device watcher created on first use. A device change runs through UpdateDeviceList: streams are
 * released, devices marked absent, PortAudio ended and initialised again, the list rebuilt and the
 * observer called. The state has no lock, so the calls must stay on one thread.
 */
#include "AudioHardware/DeviceList.h"

#include "AudioHardware/DeviceObs.h"
#include "AudioHardware/PAInitGuard.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"

#include "Platform/PortAudio/PortAudio.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace PN {
namespace {

// Host API types in order of preference: a running JACK server is what a Linux
// audio user means to play through; ALSA's defaults otherwise.
const PaHostApiTypeId kPreferredHostApis[] = {paJACK, paALSA};

struct DeviceListState {
    std::map<std::string, AudioDevice> registry; // every device ever seen
    std::vector<AudioDevice> list;
    std::unique_ptr<AudioDevice> placeholder;
    boost::function<void()> observer;
    boost::function<void()> releaseHook;
    int changeCount = 0;
    bool started = false;
    // Declared after the devices so that PortAudio ends after they are gone.
    std::unique_ptr<PAInitGuard> guard;
    // Destroyed first, being the last member, so watching ends before the rest of the state is
    // taken down.
    std::unique_ptr<DeviceObs> deviceObs;
};

DeviceListState& State()
{
    static DeviceListState state;
    return state;
}

void StartOnFirstUse(DeviceListState& state)
{
    if (state.started)
        return;
    // If Pa_Initialize fails, the guard's constructor throws before started is set, so the next
    // call tries again.
    state.guard = std::make_unique<PAInitGuard>();
    state.started = true;
    try {
        state.deviceObs = std::make_unique<DeviceObs>();
    } catch (const std::exception& e) {
        PN_LOG_WARN << "Device changes will not be noticed: " << e;
    }
}

// Only the list is emptied; the registry keeps its objects and their identifiers. Copies held
// elsewhere turn invalid at once and can turn valid again when AudioDeviceForIndex meets the
// identifier.
void MarkAllAbsent(DeviceListState& state)
{
    state.list.clear();
    for (auto& [identifier, device] : state.registry) {
        device.Impl()->index = -1;
        device.Impl()->info = nullptr;
    }
}

} // namespace

int PreferredHostApiIndex()
{
    // The first entry PortAudio offers wins; a negative result means that type is not available.
    // The value returned is PortAudio's index of the host API, not its type id.
    for (PaHostApiTypeId type : kPreferredHostApis) {
        const PaHostApiIndex index = Pa_HostApiTypeIdToHostApiIndex(type);
        if (index >= 0)
            return index;
    }
    return -1;
}

void RefreshDeviceList(bool force)
{
    DeviceListState& state = State();
    StartOnFirstUse(state);
    const std::vector<AudioDevice> keepAlive = state.list;
    if (force)
        MarkAllAbsent(state);
    // A list that came out empty counts as not built, so each later call enumerates again until a
    // device turns up.
    if (!state.list.empty())
        return;

    PN_LOG_VERBOSE << "Building device list";
    // Windows' MME duplicates the other host APIs there; harmless elsewhere.
    const PaHostApiIndex mme = Pa_HostApiTypeIdToHostApiIndex(paMME);
    // On failure the count is a negative error code; the loop then does not run and the list stays
    // empty.
    const int count = Pa_GetDeviceCount();
    for (int index = 0; index < count; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (!info) {
            PN_LOG_WARN << "For some reason, Pa_GetDeviceInfo(" << index
                        << ") returned null. Pa_GetDeviceCount(): " << count;
            continue;
        }
        if (mme >= 0 && info->hostApi == mme)
            continue;
        AudioDevice device = AudioDeviceForIndex(index);
        if (device.TotalInputChannels() > 0 || device.TotalOutputChannels() > 0) {
            state.list.push_back(device);
            PN_LOG_VERBOSE << device;
        }
    }

    const PaHostApiIndex preferred = PreferredHostApiIndex();
    const PaHostApiInfo* preferredInfo = preferred >= 0 ? Pa_GetHostApiInfo(preferred) : nullptr;
    const int preferredType = preferredInfo ? int(preferredInfo->type) : -1;
    // Groups by host API, then sorts by name, with the preferred API first and the rest by
    // ascending type id. With JACK (12) preferred, the order is JACK, OSS (7), ALSA (8). Without a
    // preferred API the type is −1, which matches no device, and the type ids alone order the
    // groups.
    std::stable_sort(state.list.begin(), state.list.end(), [&](const AudioDevice& a, const AudioDevice& b) {
        const int typeA = a.HostApiType(), typeB = b.HostApiType();
        if (typeA != typeB) {
            if ((typeA == preferredType) != (typeB == preferredType))
                return typeA == preferredType;
            return typeA < typeB;
        }
        return a.DeviceName() < b.DeviceName();
    });
}

int CountAudioDevices()
{
    RefreshDeviceList(false);
    return int(State().list.size());
}

AudioDevice GetAudioDevice(int position)
{
    // Does not build the list: before CountAudioDevices or another refresh it is empty and every
    // position throws.
    const auto& list = State().list;
    if (position < 0 || position >= int(list.size()))
        throw std::out_of_range("There is no audio device number " + std::to_string(position) + " (there are " +
                                std::to_string(list.size()) + ").");
    return list[position];
}

AudioDevice AudioDeviceForIndex(int portAudioIndex)
{
    DeviceListState& state = State();
    const PaDeviceInfo* info = portAudioIndex == -1 ? nullptr : Pa_GetDeviceInfo(portAudioIndex);
    const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    if (!info || !api) {
        if (!state.placeholder)
            state.placeholder = std::make_unique<AudioDevice>();
        return *state.placeholder;
    }
    const std::string identifier = AudioDeviceIdentifier(api->name ? api->name : "", info->maxInputChannels,
                                                         info->maxOutputChannels, info->name ? info->name : "");
    auto found = state.registry.find(identifier);
    if (found == state.registry.end()) {
        auto impl = boost::shared_ptr<AudioDeviceImpl>(new AudioDeviceImpl);
        impl->identifier = identifier;
        found = state.registry.emplace(identifier, AudioDevice(impl)).first;
    }
    // Written on every lookup, since both values can change when PortAudio is initialised again;
    // copies held elsewhere see the new ones too.
    found->second.Impl()->index = portAudioIndex;
    found->second.Impl()->info = info;
    return found->second;
}

AudioDevice FindAudioDevice(const std::string& identifier, bool isInput)
{
    RefreshDeviceList(false);
    if (identifier.empty())
        return DefaultAudioDevice(isInput);
    // Searches the list, not the registry, so a known but absent device is not found and the
    // caller gets a new placeholder of its own.
    for (const AudioDevice& device : State().list)
        if (device.DeviceUID() == identifier)
            return device;
    return AudioDevice();
}

// The design maps the system's default endpoint by its friendly name; Linux
// has no such endpoint, so the preferred host API's own default is taken.
AudioDevice DefaultAudioDevice(bool isInput)
{
    RefreshDeviceList(false);
    const PaHostApiIndex preferred = PreferredHostApiIndex();
    const PaHostApiInfo* api = preferred >= 0 ? Pa_GetHostApiInfo(preferred) : nullptr;
    if (!api)
        return AudioDevice();
    // A host API without a default in that direction reports paNoDevice, −1, which gives the
    // shared placeholder.
    return AudioDeviceForIndex(isInput ? api->defaultInputDevice : api->defaultOutputDevice);
}

void OnDeviceListChange(boost::function<void()> observer)
{
    DeviceListState& state = State();
    PN_ASSERT(!state.observer);
    state.observer = std::move(observer);
}

int DeviceListChangeCount()
{
    return State().changeCount;
}

void SetDeviceListReleaseHook(boost::function<void()> hook)
{
    State().releaseHook = std::move(hook);
}

void UpdateDeviceList()
{
    PN_LOG_INFO << "Updating device list...";
    DeviceListState& state = State();
    StartOnFirstUse(state);
    {
        const std::vector<AudioDevice> keepAlive = state.list;
        // Runs while PortAudio is still initialised, so that the streams can be closed properly
        // before it ends.
        if (state.releaseHook)
            state.releaseHook();
        // The information PortAudio handed out dies with it.
        MarkAllAbsent(state);
        state.guard.reset();
        if (PAInitGuard::LiveCount() > 0)
            PN_LOG_WARN << "PortAudio stays initialised by " << PAInitGuard::LiveCount()
                        << " other users; new devices show up once they let go";
        state.guard = std::make_unique<PAInitGuard>("UpdateDeviceList");
    }
    RefreshDeviceList(true);
    // Reached only when the new guard could be made. The count goes up first, so the observer
    // already sees the new value.
    ++state.changeCount;
    if (state.observer)
        state.observer();
}

} // namespace PN
