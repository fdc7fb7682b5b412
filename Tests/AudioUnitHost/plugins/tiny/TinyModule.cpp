// A VST3 module written against our own declarations, for what the framework-
// built test plug-ins cannot show: several classes in one module (two effects
// and an instrument), an infinite tail, the block sizes a host sends, refused
// speaker arrangements, and components that fail at each step of loading.
//
// It also exports a few functions the tests find with dlsym (the module is
// loaded privately) to read what it saw.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

#include "Platform/VST3/VST3Factory.h"
#include "Platform/VST3/VST3Processor.h"
#include "plugins/tiny/FactoryBase.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using PNTestPlugin::CopyText;

namespace {

enum class Flavor {
    Recorder,     // stereo effect: records block sizes, infinite tail, only mono or stereo arrangements
    Sidechain,    // effect whose main input is its second bus, after an aux input
    Synth,        // instrument: no audio input
    NoCreate,     // the factory refuses to make it
    NoInitialize, // initialize fails
    NoProcessor,  // no audio processor interface
    No32Bit,      // refuses 32-bit samples
    NoOutput,     // an input bus but no output bus
};

// One row per class: what the factory reports about it, and the flavor that decides how its
// component behaves.
struct ClassEntry {
    InterfaceId id;
    Flavor flavor;
    const char* name;
    const char* subCategories;
};

// The order sets the class indexes, and the probe's set is the first three rows, so new classes
// belong at the end.
const ClassEntry kClasses[] = {
    {InterfaceId::FromWords(0x504E5431, 0x00000001, 0x0A0B0C0D, 0x0E0F1011), Flavor::Recorder, "Tiny Recorder", "Fx"},
    {InterfaceId::FromWords(0x504E5431, 0x00000002, 0x0A0B0C0D, 0x0E0F1011), Flavor::Sidechain, "Tiny Sidechain",
     "Fx"},
    {InterfaceId::FromWords(0x504E5431, 0x00000003, 0x0A0B0C0D, 0x0E0F1011), Flavor::Synth, "Tiny Synth",
     "Instrument"},
    {InterfaceId::FromWords(0x504E5431, 0x00000004, 0x0A0B0C0D, 0x0E0F1011), Flavor::NoCreate, "Tiny NoCreate", "Fx"},
    {InterfaceId::FromWords(0x504E5431, 0x00000005, 0x0A0B0C0D, 0x0E0F1011), Flavor::NoInitialize,
     "Tiny NoInitialize", "Fx"},
    {InterfaceId::FromWords(0x504E5431, 0x00000006, 0x0A0B0C0D, 0x0E0F1011), Flavor::NoProcessor, "Tiny NoProcessor",
     "Fx"},
    {InterfaceId::FromWords(0x504E5431, 0x00000007, 0x0A0B0C0D, 0x0E0F1011), Flavor::No32Bit, "Tiny No32Bit", "Fx"},
    {InterfaceId::FromWords(0x504E5431, 0x00000008, 0x0A0B0C0D, 0x0E0F1011), Flavor::NoOutput, "Tiny NoOutput", "Fx"},
};

constexpr int kMaxRecorded = 256;
// Counts each process call since the last reset, including those past the end of gBlocks.
std::atomic<int> gBlockCount{0};
// Atomic, as the rendering thread writes these while a test may read them from another.
std::atomic<int> gBlocks[kMaxRecorded];
std::atomic<int> gTerminates{0};
std::atomic<pthread_t> gTerminateThread{};
std::atomic<int> gEntries{0};
std::atomic<int> gCallsWithoutOutputChanges{0};
std::atomic<double> gLastParameterValue{-1.0}; // of the last parameter of the last call that had any

// Tries the interfaces in the order given and takes the first whose id matches. The cast to each
// one adjusts the address, which a void pointer could not do later.
template <typename Self, typename... Interfaces>
tresult QueryAmong(Self* self, const TUID iid, void** obj)
{
    void* found = nullptr;
    ((Interfaces::iid.Matches(iid) && !found ? (found = static_cast<Interfaces*>(self)) : nullptr), ...);
    // The component has an FUnknown under IComponent and another under IAudioProcessor. Going
    // through IComponent picks one of them each time, so an object has one identity.
    if (!found && FUnknown::iid.Matches(iid))
        found = static_cast<FUnknown*>(static_cast<IComponent*>(self));
    if (!found) {
        *obj = nullptr;
        return kNoInterface;
    }
    self->addRef();
    *obj = found;
    return kResultOk;
}

class TinyComponent final : public IComponent, public IAudioProcessor {
public:
    explicit TinyComponent(Flavor flavor) : flavor_(flavor)
    {
        // The auxiliary bus comes first, so the main input has index 1. A host that takes bus 0
        // for the main one goes wrong here.
        if (flavor_ == Flavor::Sidechain)
            inputs_ = {{kAux, 1}, {kMain, 2}};
        else if (flavor_ == Flavor::Synth)
            inputs_ = {};
        else
            inputs_ = {{kMain, 2}};
        outputs_ = flavor_ == Flavor::NoOutput ? std::initializer_list<Bus>{} : std::initializer_list<Bus>{{kMain, 2}};
    }

    tresult queryInterface(const TUID iid, void** obj) override
    {
        // The processor interface is left out of the list, so creating the component succeeds and
        // the later query for its processor is refused.
        if (flavor_ == Flavor::NoProcessor)
            return QueryAmong<TinyComponent, IPluginBase, IComponent>(this, iid, obj);
        return QueryAmong<TinyComponent, IPluginBase, IComponent, IAudioProcessor>(this, iid, obj);
    }
    uint32 addRef() override { return ++refs_; }
    uint32 release() override
    {
        const uint32 left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    tresult initialize(FUnknown* context) override
    {
        // A missing host context is refused for every flavor, which makes a host that passes null
        // fail at this step.
        if (flavor_ == Flavor::NoInitialize || !context)
            return kResultFalse;
        return kResultOk;
    }
    tresult terminate() override
    {
        // The calling thread is kept so that a test can check where the host tears its components
        // down.
        gTerminateThread = pthread_self();
        ++gTerminates;
        return kResultOk;
    }

    tresult getControllerClassId(TUID) override { return kNotImplemented; }
    tresult setIoMode(IoMode) override { return kNotImplemented; }
    int32 getBusCount(MediaType type, BusDirection dir) override
    {
        if (type != kAudio)
            return 0;
        return static_cast<int32>(dir == kInput ? inputs_.size() : outputs_.size());
    }
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) override
    {
        const Buses& buses = dir == kInput ? inputs_ : outputs_;
        // The index is checked against the chosen direction's own count: index 0 is valid for the
        // synth's outputs but not for its inputs.
        if (type != kAudio || index < 0 || index >= static_cast<int32>(buses.size()))
            return kInvalidArgument;
        info = {};
        info.mediaType = kAudio;
        info.direction = dir;
        // This is the current count, which setBusArrangements may have changed from the initial
        // one.
        info.channelCount = buses[index].channels;
        info.busType = buses[index].type;
        info.flags = BusInfo::kDefaultActive;
        CopyText(info.name, 128, buses[index].type == kMain ? "Main" : "Aux");
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult setActive(TBool) override { return kResultOk; }
    // The state is whatever bytes the host last gave, kept verbatim, so that
    // hosts can check that every byte value survives their round trip.
    tresult setState(IBStream* stream) override
    {
        if (!stream)
            return kInvalidArgument;
        // The bytes gather in a local and replace state_ once reading ends. 10000 bytes from a
        // stream that fills each request arrive as 4096, 4096 and 1808; a read of 0 bytes then
        // ends the loop.
        std::string bytes;
        char chunk[4096];
        int32 got = 0;
        while (stream->read(chunk, sizeof chunk, &got) == kResultOk && got > 0)
            bytes.append(chunk, static_cast<std::size_t>(got));
        state_ = std::move(bytes);
        return kResultOk;
    }
    tresult getState(IBStream* stream) override
    {
        if (!stream)
            return kInvalidArgument;
        int32 written = 0;
        // With no state there is nothing to write, and the stream is left untouched.
        if (state_.empty())
            return kResultOk;
        return stream->write(state_.data(), static_cast<int32>(state_.size()), &written);
    }

    tresult setBusArrangements(SpeakerArrangement* ins, int32 numIns, SpeakerArrangement* outs,
                               int32 numOuts) override
    {
        // The counts must match first, since the main indexes below come from the component's own
        // buses and are used on the host's arrays.
        if (numIns != static_cast<int32>(inputs_.size()) || numOuts != static_cast<int32>(outputs_.size()))
            return kInvalidArgument;
        // Only mono and stereo main buses, the same on both sides.
        const int mainIn = MainIndex(inputs_), mainOut = MainIndex(outputs_);
        // An index of -1 has to be caught before it is used. The synth and the flavor without
        // outputs each lack a main bus on one side, so they refuse every arrangement. For the
        // sidechain this compares ins[1] with outs[0]; the auxiliary bus is not examined.
        if (mainIn < 0 || mainOut < 0 || ins[mainIn] != outs[mainOut])
            return kResultFalse;
        const SpeakerArrangement arrangement = ins[mainIn];
        if (arrangement != SpeakerArr::kMono && arrangement != SpeakerArr::kStereo)
            return kResultFalse;
        // Changed only after every check has passed, so a refusal leaves the previous channel
        // counts in force.
        inputs_[mainIn].channels = outputs_[mainOut].channels = arrangement == SpeakerArr::kMono ? 1 : 2;
        return kResultOk;
    }
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arrangement) override
    {
        const Buses& buses = dir == kInput ? inputs_ : outputs_;
        if (index < 0 || index >= static_cast<int32>(buses.size()))
            return kInvalidArgument;
        // Channel counts here are 1 or 2, so anything but 1 means stereo.
        arrangement = buses[index].channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
        return kResultOk;
    }
    tresult canProcessSampleSize(int32 size) override
    {
        return flavor_ != Flavor::No32Bit && size == kSample32 ? kResultOk : kResultFalse;
    }
    uint32 getLatencySamples() override { return 0; }
    tresult setupProcessing(ProcessSetup&) override { return kResultOk; }
    tresult setProcessing(TBool) override { return kResultOk; }
    tresult process(ProcessData& data) override
    {
        // fetch_add returns the count before this call, so the first block goes to slot 0. The
        // 257th gets slot 256 and is counted but not stored.
        const int slot = gBlockCount.fetch_add(1);
        if (slot < kMaxRecorded)
            gBlocks[slot] = data.numSamples;
        if (!data.outputParameterChanges)
            ++gCallsWithoutOutputChanges;
        if (IParameterChanges* changes = data.inputParameterChanges) {
            const int32 count = changes->getParameterCount();
            int32 offset = 0;
            ParamValue value = 0;
            // Takes the first point of the last queue, whatever its parameter id. The count check
            // keeps count - 1 from becoming -1.
            if (count > 0 && changes->getParameterData(count - 1)->getPoint(0, offset, value) == kResultOk)
                gLastParameterValue = value;
        }
        // Recording is done by now, so calls without samples show up in the block sizes too.
        const int mainIn = MainIndex(inputs_), mainOut = MainIndex(outputs_);
        // Components lacking a main bus on either side stop here and copy nothing.
        if (data.numSamples == 0 || mainIn < 0 || mainOut < 0)
            return kResultOk;
        const AudioBusBuffers& in = data.inputs[mainIn];
        const AudioBusBuffers& out = data.outputs[mainOut];
        // The smaller channel count of the two buses limits the copy, so neither array is read
        // past its end.
        for (int32 c = 0; c < out.numChannels && c < in.numChannels; ++c)
            std::copy_n(in.channelBuffers32[c], data.numSamples, out.channelBuffers32[c]);
        return kResultOk;
    }
    uint32 getTailSamples() override { return kInfiniteTail; }

private:
    struct Bus {
        BusType type;
        int32 channels;
    };
    // A fixed-capacity list: the component allocates nothing after construction.
    struct Buses {
        // Room for two buses, the most a flavor has. The constructor below does not check the
        // length, so a third bus needs a larger array.
        Bus items[2];
        size_t count = 0;
        Buses() = default;
        Buses(std::initializer_list<Bus> list)
        {
            for (const Bus& bus : list)
                items[count++] = bus;
        }
        size_t size() const { return count; }
        Bus& operator[](size_t i) { return items[i]; }
        const Bus& operator[](size_t i) const { return items[i]; }
    };
    // Finds the main bus by its type, because its position differs between flavors: 1 for the
    // sidechain's input, 0 for the others that have one. Callers must handle -1.
    static int MainIndex(const Buses& buses)
    {
        for (size_t i = 0; i < buses.size(); ++i)
            if (buses[i].type == kMain)
                return static_cast<int>(i);
        return -1;
    }

    std::string state_;
    std::atomic<uint32> refs_{1};
    const Flavor flavor_;
    Buses inputs_;
    Buses outputs_;
};

class TinyFactory final : public PNTestPlugin::FactoryBase {
public:
#ifdef PN_TINY_PROBE_SET
    // The probe's set: two effects and the synth under another category.
    int32 countClasses() override { return 3; }
#else
    int32 countClasses() override { return static_cast<int32>(std::size(kClasses)); }
#endif
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        // Searches the full table and not just the classes that are counted, so in the probe's set
        // an id beyond the third row can still be created.
        for (const ClassEntry& entry : kClasses) {
            if (!entry.id.Matches(cid))
                continue;
            // The class is listed like the others and fails only here, with a result unlike the
            // one for an unknown id.
            if (entry.flavor == Flavor::NoCreate)
                return kResultFalse;
            auto* component = new TinyComponent(entry.flavor);
            // The new component holds one reference. A successful query adds the caller's, and the
            // release drops the first; after a refused query the release deletes the component.
            const tresult result = component->queryInterface(iid, obj);
            component->release();
            return result;
        }
        return kInvalidArgument;
    }

private:
    PNTestPlugin::ClassFacts Facts(int32 index) override
    {
        const ClassEntry& entry = kClasses[index];
#ifdef PN_TINY_PROBE_SET
        // The synth gets a category other than the audio effect one, so that a host filtering by
        // category has a class to pass over.
        const char* category = entry.flavor == Flavor::Synth ? "Component Controller Class" : kVstAudioEffectClass;
#else
        const char* category = kVstAudioEffectClass;
#endif
        // The pointers lead into the static table, so they stay valid after the return.
        return {&entry.id, category, entry.name, entry.subCategories};
    }
};

TinyFactory gFactory;

} // namespace

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*)
{
    // Counts initializations, so a test can see whether the host entered the module more than
    // once.
    ++gEntries;
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit()
{
    return true;
}

__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory()
{
    return &gFactory;
}

// Test hooks.
__attribute__((visibility("default"))) int PNTinyBlockSizes(int* out, int capacity)
{
    // The smallest of the three is the limit. After 300 blocks, a capacity of 1000 yields 256
    // sizes and a capacity of 100 yields the first 100.
    const int count = std::min({gBlockCount.load(), kMaxRecorded, capacity});
    for (int i = 0; i < count; ++i)
        out[i] = gBlocks[i];
    return count;
}

__attribute__((visibility("default"))) void PNTinyResetBlocks()
{
    // Resetting the count is enough: old sizes stay in the array, but readers stop at the count
    // and new blocks overwrite from slot 0.
    gBlockCount = 0;
}

__attribute__((visibility("default"))) int PNTinyTerminates(pthread_t* lastThread)
{
    *lastThread = gTerminateThread;
    // The total since the module was loaded; no hook resets it, so tests compare it with an
    // earlier reading.
    return gTerminates;
}

__attribute__((visibility("default"))) double PNTinyLastParameterValue()
{
    // Stays at -1 until a process call brings a parameter change.
    return gLastParameterValue;
}

__attribute__((visibility("default"))) int PNTinyCallsWithoutOutputChanges()
{
    return gCallsWithoutOutputChanges;
}

__attribute__((visibility("default"))) int PNTinyEntries()
{
    return gEntries;
}
}
