/*
 * Runs one VST3 effect: it loads the class from its module, renders audio pulled from an input
 * callback, saves and restores state as Base64 text, and opens the editor. InitRender negotiates
 * the channel layout and builds the buffers through SetUp, Render cuts requests into blocks for
 * RenderBlock, and FinishRender stops processing. Parameter values are kept in a map under a mutex
 * and published as a fresh list, which each block picks up. When nothing is rendering,
 * SyncParameters delivers them with a brief set-up and a process call of zero frames. Teardown of
 * the plug-in's objects is handed to the main thread.
 */
#include "AudioUnitHost/VST3Plugin.h"
#include "Utils/StdoutArchive.h"

#include <iostream>
#include <stdexcept>

#include "AudioUnitHost/VST3HostObjects.h"
#include "AudioUnitHost/VST3ModuleSearch.h"
#include "AudioUnitHost/VST3PluginUI.h"
#include "Platform/VST3/MemoryStream.h"
#include "Platform/VST3/Module.h"
#include "Platform/VST3/VST3Editor.h"
#include "Platform/VST3/VST3Processor.h"
#include "PluginInterface/PluginInstancePool.h"
#include "Utils/Base64.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/SentryUtils.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace PN {

namespace {

// Counts outside 1 to 8 give kEmpty. That is no error here: SetBusArrangements judges by the
// channel counts the plug-in reports afterwards.
SpeakerArrangement ArrangementFor(int channels)
{
    switch (channels) {
    case 1: return SpeakerArr::kMono;
    case 2: return SpeakerArr::kStereo;
    case 3: return SpeakerArr::k30Cine;
    case 4: return SpeakerArr::k40Music;
    case 5: return SpeakerArr::k50;
    case 6: return SpeakerArr::k51;
    case 7: return SpeakerArr::k61Cine;
    case 8: return SpeakerArr::k71Cine;
    default: return SpeakerArr::kEmpty;
    }
}

// What the main thread releases when an instance goes.
struct Remains {
    std::unique_ptr<PN::VST3PluginUI> editor;
    std::shared_ptr<VST3::Hosting::Module> module;
    std::shared_ptr<VST3::Hosting::ClassInfo> classInfo;
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;

    void Release()
    {
        editor.reset(); // its controller may be the component itself
        if (component)
            component->terminate();
        // The interface pointers go before the module, because their code lives in the library
        // that the module keeps loaded.
        processor.reset();
        component.reset();
        classInfo.reset();
        module.reset(); // unloads when no other instance holds it
    }
};

} // namespace

struct VST3Plugin::Impl {
    std::shared_ptr<VST3::Hosting::Module> module;
    std::shared_ptr<VST3::Hosting::ClassInfo> classInfo;
    IPtr<IComponent> effectComponent_;
    IPtr<IAudioProcessor> processor;

    // Covers the map, the published list and syncPending. RenderBlock holds it just long enough to
    // copy a pointer.
    std::mutex parameterMutex;
    std::map<ParamID, double> parameterValues;                // guarded by parameterMutex
    std::shared_ptr<InputParameterChanges> parameterChanges; // guarded by parameterMutex
    // Given as the output parameter changes: a list that takes nothing. Plug-ins
    // write their output changes without checking for a null list.
    InputParameterChanges discardedOutput;
    bool syncPending = false;                                 // guarded by parameterMutex
    // Shared with calls queued for the main thread, which can run after this object is gone; they
    // read the flag before they touch the instance.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<VST3PluginUI> editor; // main thread only

    // Held by InitRender, FinishRender and SyncParameters, so a sync and a change of the rendering
    // state can't overlap.
    std::recursive_mutex processingMutex;
    std::atomic<bool> rendering{false};
    std::atomic<bool> bypass{false}; // set on the main thread, read while rendering
    bool latencySkipped = false;     // rendering thread only

    // These defaults serve a parameter sync, Latency or TailTime that comes before the first
    // InitRender.
    int channels = 1;
    double sampleRate = 44100.0;
    int mainInputBus = -1;
    int mainOutputBus = -1;
    // Channels of each main bus as last accepted. It equals `channels`, or exceeds it when mono
    // material runs through a wider bus.
    int busChannels = 0;

    RenderInputCallback input = nullptr;
    void* user = nullptr;

    // The buffers form a chain of pointers: the buses point at the plane arrays, and those point
    // into the planar buffers. Resizing one outside SetUp would leave the plug-in with dangling
    // pointers.
    std::vector<float> interleavedInput;
    std::vector<std::vector<float>> planarInput;
    std::vector<std::vector<float>> planarOutput;
    std::vector<float*> inputPlanes;
    std::vector<float*> outputPlanes;
    std::vector<AudioBusBuffers> inputBuses;
    std::vector<AudioBusBuffers> outputBuses;
    std::vector<std::vector<float*>> otherBusChannels; // null channel pointers of the buses not rendered
};

VST3Plugin::VST3Plugin(const std::string& path, const std::string& classId)
    : path_(path), classId_(classId), impl_(std::make_unique<Impl>())
{
    // An empty list from the start, so that RenderBlock has a non-null list to pass even before
    // the first parameter value arrives.
    impl_->parameterChanges = std::make_shared<InputParameterChanges>();
    PN_LOG_INFO << "Loading VST3: " << path;
    SetCrashReporterTag("loaded_plugin", path);

    impl_->module = LoadVST3Module(path);
    const VST3::Hosting::PluginFactory& factory = impl_->module->getFactory();
    for (const VST3::Hosting::ClassInfo& info : factory.classInfos())
        if (info.IDText() == classId)
            impl_->classInfo = std::make_shared<VST3::Hosting::ClassInfo>(info);
    if (!impl_->classInfo)
        throw std::runtime_error("Couldn't load VST effect for " + path);

    impl_->effectComponent_ = factory.createInstance<IComponent>(impl_->classInfo->ID());
    if (!impl_->effectComponent_)
        throw std::runtime_error("Cannot create VST3 effect component");
    if (impl_->effectComponent_->initialize(GetVST3HostApplication()) != kResultOk) {
        // Not initialised, so not terminated either: only released.
        impl_->effectComponent_.reset();
        throw std::runtime_error("Cannot initialize VST3 effect component");
    }
    // The destructor doesn't run when a constructor throws, so the component has to be terminated
    // here.
    try {
        FindProcessorAndMainBuses();
    } catch (...) {
        // Initialised, so owed a terminate before it goes.
        impl_->effectComponent_->terminate();
        throw;
    }
    PN_LOG_INFO << "Loaded VST3: " << Name();
}

// Fills in the processor and both main bus indices, or throws. A plug-in without a main audio
// input, such as a pure instrument, is refused here.
void VST3Plugin::FindProcessorAndMainBuses()
{
    impl_->processor = QueryInterface<IAudioProcessor>(impl_->effectComponent_.get());
    if (!impl_->processor)
        throw std::runtime_error("VST3 plugin does not provide audio processor interface");
    if (impl_->processor->canProcessSampleSize(kSample32) != kResultOk)
        throw std::runtime_error("32-bit sample size not supported");

    // Gives the index of the first main bus in that direction, or -1. A bus whose info can't be
    // read is passed over.
    auto findMain = [this](BusDirection direction) {
        const int32 count = impl_->effectComponent_->getBusCount(kAudio, direction);
        for (int32 i = 0; i < count; ++i) {
            BusInfo info{};
            if (impl_->effectComponent_->getBusInfo(kAudio, direction, i, info) == kResultOk &&
                info.busType == kMain)
                return static_cast<int>(i);
        }
        return -1;
    };
    impl_->mainInputBus = findMain(kInput);
    if (impl_->mainInputBus < 0)
        throw std::runtime_error("Couldn't find main input bus");
    impl_->mainOutputBus = findMain(kOutput);
    if (impl_->mainOutputBus < 0)
        throw std::runtime_error("Couldn't find main output bus");
}

VST3Plugin::~VST3Plugin()
{
    // Cleared before anything is taken apart, so that a parameter sync still waiting in the queue
    // does nothing when its turn comes.
    impl_->alive->store(false);
    // Processing has to stop while the component and processor are still here; both are moved away
    // below.
    if (impl_->rendering)
        FinishRender();
    // The parts are moved into an object of their own so that they can outlive this one. Off the
    // main thread they wait in the call queue, and the module stays loaded until Release has run
    // there.
    auto remains = std::make_shared<Remains>(Remains{std::move(impl_->editor), std::move(impl_->module),
                                                     std::move(impl_->classInfo),
                                                     std::move(impl_->effectComponent_),
                                                     std::move(impl_->processor)});
    if (IsMainThread())
        remains->Release();
    else
        MainThreadCaller().Call([remains] { remains->Release(); });
}

std::string VST3Plugin::Name()
{
    return impl_->classInfo ? impl_->classInfo->name() : std::string();
}

PluginRecipe VST3Plugin::Recipe()
{
    PluginRecipe recipe;
    recipe.isVST = true;
    recipe.path = path_;
    recipe.memberId = classId_;
    return recipe;
}

PluginInterface* VST3Plugin::Clone()
{
    // The unique pointer frees the new instance if SetPreset throws; after release() it belongs to
    // the caller. The plug-in's state travels as preset text.
    auto clone = std::make_unique<VST3Plugin>(path_, classId_);
    clone->SetPreset(GetPreset());
    return clone.release();
}

wxWindow* VST3Plugin::InstantiateGUI(wxWindow* parent)
{
    // The old editor goes first; otherwise it would still be alive while the new one is being
    // built.
    impl_->editor.reset();
    const bool forcedResizable = Name() == "Metaplugin" && impl_->classInfo->vendor() == "DDMF";
    impl_->editor = std::make_unique<VST3PluginUI>(this, *impl_->module, impl_->effectComponent_.get(), parent,
                                                   forcedResizable);
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::Adopt(new MemoryStream);
    // The new controller knows nothing of the component's current state, so it is passed over in a
    // stream. Writing leaves the position at the end, hence the seek back to 0 before the
    // controller reads.
    if (impl_->effectComponent_->getState(stream.get()) == kResultOk) {
        stream->seek(0, IBStream::kIBSeekSet, nullptr);
        const tresult result = impl_->editor->Controller()->setComponentState(stream.get());
        // A controller may decline the state with kResultFalse or kNotImplemented; that is
        // tolerated, and other codes are logged. The editor opens either way.
        if (result != kResultOk && result != kResultFalse && result != kNotImplemented)
            PN_LOG_ERROR << "VST3Plugin::InstantiateGUI(), setComponentState failed: " << TResultText(result) << ".";
    }
    return impl_->editor->HolderWindow();
}

bool VST3Plugin::IsViewResizable()
{
    return impl_->editor && impl_->editor->IsViewResizable();
}

VST3PluginUI* VST3Plugin::Editor()
{
    return impl_->editor.get();
}

std::shared_ptr<std::atomic<bool>> VST3Plugin::AliveFlag() const
{
    return impl_->alive;
}

// Checks the layout the plug-in now reports instead of trusting a result code. Both main buses
// need the same channel count c above 0, and the material must have c channels or be mono. Mono on
// 2-in, 2-out buses passes and sets busChannels to 2; stereo on 1-in, 1-out buses fails.
// busChannels changes on success alone.
bool VST3Plugin::AcceptArrangement(int channels)
{
    BusInfo in{}, out{};
    if (impl_->effectComponent_->getBusInfo(kAudio, kInput, impl_->mainInputBus, in) != kResultOk ||
        impl_->effectComponent_->getBusInfo(kAudio, kOutput, impl_->mainOutputBus, out) != kResultOk)
        return false;
    const int c = in.channelCount;
    if (c <= 0 || c != out.channelCount || (channels != c && channels != 1))
        return false;
    impl_->busChannels = c;
    return true;
}

bool VST3Plugin::SetBusArrangements(int channels)
{
    IComponent* component = impl_->effectComponent_.get();
    const int32 inputCount = component->getBusCount(kAudio, kInput);
    const int32 outputCount = component->getBusCount(kAudio, kOutput);
    std::vector<SpeakerArrangement> inputs(inputCount, 0), outputs(outputCount, 0);
    // setBusArrangements takes the layouts of all buses at once, so the other buses are offered
    // the ones they already have.
    for (int32 i = 0; i < inputCount; ++i)
        impl_->processor->getBusArrangement(kInput, i, inputs[i]);
    for (int32 i = 0; i < outputCount; ++i)
        impl_->processor->getBusArrangement(kOutput, i, outputs[i]);
    const SpeakerArrangement previousInput = inputs[impl_->mainInputBus];
    const SpeakerArrangement previousOutput = outputs[impl_->mainOutputBus];
    inputs[impl_->mainInputBus] = outputs[impl_->mainOutputBus] = ArrangementFor(channels);
    // The result is kept for the log only. A plug-in may refuse the request yet hold a usable
    // layout, so AcceptArrangement decides.
    const tresult requested =
        impl_->processor->setBusArrangements(inputs.data(), inputCount, outputs.data(), outputCount);
    if (AcceptArrangement(channels))
        return true;
    // The second try restores the main buses' earlier layout. If a stereo-only effect refuses
    // mono, going back to stereo succeeds, since mono material can feed a wider bus.
    inputs[impl_->mainInputBus] = previousInput;
    outputs[impl_->mainOutputBus] = previousOutput;
    const tresult fallback =
        impl_->processor->setBusArrangements(inputs.data(), inputCount, outputs.data(), outputCount);
    if (AcceptArrangement(channels))
        return true;
    PN_LOG_WARN << "VST3Plugin::SetBusArrangements(), " << Name() << " refused " << channels
                << " channels: requested " << TResultText(requested) << ", default " << TResultText(fallback) << ".";
    return false;
}

// When idle this really changes the plug-in's bus layout; it is not a mere query.
bool VST3Plugin::CanDo(int channels)
{
    if (!impl_->rendering)
        return SetBusArrangements(channels);
    // While rendering the arrangement must stay: only ask.
    BusInfo in{}, out{};
    if (impl_->effectComponent_->getBusInfo(kAudio, kInput, impl_->mainInputBus, in) != kResultOk ||
        impl_->effectComponent_->getBusInfo(kAudio, kOutput, impl_->mainOutputBus, out) != kResultOk)
        return false;
    // The same test as AcceptArrangement, but without storing busChannels, which the buffers in
    // use were built for.
    const int c = in.channelCount;
    return c > 0 && c == out.channelCount && (channels == c || channels == 1);
}

// In seconds at the last accepted sample rate: 441 samples at 44100 Hz give 0.01.
double VST3Plugin::Latency()
{
    return impl_->processor->getLatencySamples() / impl_->sampleRate;
}

double VST3Plugin::TailTime()
{
    const uint32 tail = impl_->processor->getTailSamples();
    // An endless tail is reported as 10 seconds, so that callers get a finite length. Otherwise
    // samples become seconds: 22050 at 44100 Hz give 0.5.
    if (tail == kInfiniteTail)
        return 10.0;
    return tail / impl_->sampleRate;
}

// Returns the component's state as Base64 text, or an empty string if the plug-in can't supply it.
std::string VST3Plugin::GetPreset()
{
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::Adopt(new MemoryStream);
    if (impl_->effectComponent_->getState(stream.get()) != kResultOk) {
        PN::ArchivedOutput() << "VST3Plugin::GetPreset(), getState failed." << std::endl;
        return {};
    }
    return Base64Encode(stream->getData(), stream->getSize());
}

void VST3Plugin::SetPreset(const std::string& preset)
{
    const std::string bytes = Base64Decode(preset);
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::Adopt(new MemoryStream(bytes.data(), bytes.size()));
    if (impl_->effectComponent_->setState(stream.get()) != kResultOk)
        PN_LOG_ERROR << "VST3Plugin::SetPreset(), setState failed.";
    if (!impl_->editor)
        return;
    // The controller exists only while the editor is open: it learns the
    // preset too, and the values it then reports become the ones rendered.
    IEditController* controller = impl_->editor->Controller();
    // The component has already read from the first stream, so the controller gets its own,
    // starting at the beginning.
    IPtr<MemoryStream> again = IPtr<MemoryStream>::Adopt(new MemoryStream(bytes.data(), bytes.size()));
    const tresult result = controller->setComponentState(again.get());
    if (result != kResultOk && result != kResultFalse && result != kNotImplemented)
        PN_LOG_ERROR << "VST3Plugin::SetPreset(), setComponentState failed: " << TResultText(result) << ".";
    std::lock_guard<std::mutex> lock(impl_->parameterMutex);
    // Earlier values are dropped; left in the map, they would be sent with the next block and
    // override the preset just loaded.
    impl_->parameterValues.clear();
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == kResultOk)
            impl_->parameterValues[info.id] = controller->getParamNormalized(info.id);
    }
    RebuildParameterChanges();
}

void VST3Plugin::SetBypass(bool bypass)
{
    // Render looks at this on entry, so the change takes effect with a later Render call and needs
    // no new set-up.
    impl_->bypass = bypass;
}

// Call with processingMutex held. The order matters: the buses are switched and their layout
// agreed first, because the buffers depend on busChannels, and only then is the plug-in
// configured, activated and started. A refused step throws.
void VST3Plugin::SetUp(int channels, double sampleRate)
{
    IComponent* component = impl_->effectComponent_.get();
    for (BusDirection direction : {kInput, kOutput}) {
        const int main = direction == kInput ? impl_->mainInputBus : impl_->mainOutputBus;
        const int32 count = component->getBusCount(kAudio, direction);
        // Only the main bus is active in each direction. A refusal here is fatal, whereas the
        // result for the event buses below is ignored.
        for (int32 i = 0; i < count; ++i)
            if (component->activateBus(kAudio, direction, i, i == main) != kResultOk)
                throw std::runtime_error(direction == kInput ? "Couldn't (de)activate input bus"
                                                             : "Couldn't (de)activate output bus");
        const int32 events = component->getBusCount(kEvent, direction);
        for (int32 i = 0; i < events; ++i)
            component->activateBus(kEvent, direction, i, false);
    }
    if (!SetBusArrangements(channels))
        throw std::runtime_error("Couldn't set speaker arrangements");

    Impl& m = *impl_;
    m.channels = channels;
    const int busChannels = m.busChannels;
    // Each buffer holds kMaxBlockFrames frames, the limit also announced to the plug-in below;
    // Render splits longer requests to stay within it.
    m.interleavedInput.assign(static_cast<size_t>(channels) * kMaxBlockFrames, 0.0f);
    m.planarInput.assign(channels, std::vector<float>(kMaxBlockFrames, 0.0f));
    m.planarOutput.assign(busChannels, std::vector<float>(kMaxBlockFrames, 0.0f));
    m.inputPlanes.resize(busChannels);
    m.outputPlanes.resize(busChannels);
    // With 1 channel on a 2-channel bus, i % 1 is 0 for both planes, so they share planarInput[0].
    // With equal counts, i % channels is simply i.
    for (int i = 0; i < busChannels; ++i) {
        // Mono material feeds every input channel of a wider bus.
        m.inputPlanes[i] = m.planarInput[i % channels].data();
        m.outputPlanes[i] = m.planarOutput[i].data();
    }
    m.otherBusChannels.clear();
    // Describes every audio bus of one direction to the plug-in. The main bus gets the real
    // planes; another bus keeps its channel count but has null channel pointers. If its info can't
    // be read, it is listed with 0 channels.
    auto fillBuses = [&](BusDirection direction, std::vector<AudioBusBuffers>& buses) {
        const int main = direction == kInput ? m.mainInputBus : m.mainOutputBus;
        const int32 count = component->getBusCount(kAudio, direction);
        buses.assign(count, AudioBusBuffers{});
        for (int32 i = 0; i < count; ++i) {
            BusInfo info{};
            AudioBusBuffers& bus = buses[i];
            bus.numChannels = 0;
            bus.silenceFlags = 0;
            bus.channelBuffers32 = nullptr;
            if (component->getBusInfo(kAudio, direction, i, info) != kResultOk)
                continue;
            if (i == main) {
                bus.numChannels = busChannels;
                bus.channelBuffers32 = direction == kInput ? m.inputPlanes.data() : m.outputPlanes.data();
            } else if (info.channelCount > 0) {
                bus.numChannels = info.channelCount;
                m.otherBusChannels.emplace_back(info.channelCount, nullptr);
                bus.channelBuffers32 = m.otherBusChannels.back().data();
            }
        }
    };
    // Reserved up front: pointers into it are handed out while it fills.
    m.otherBusChannels.reserve(component->getBusCount(kAudio, kInput) + component->getBusCount(kAudio, kOutput));
    fillBuses(kInput, m.inputBuses);
    fillBuses(kOutput, m.outputBuses);

    // Taken back on both failures below, so that Render and the destructor don't treat a failed
    // set-up as running.
    m.rendering = true;
    ProcessSetup setup{kOffline, kSample32, kMaxBlockFrames, sampleRate};
    if (m.processor->setupProcessing(setup) != kResultOk) {
        m.rendering = false;
        throw std::runtime_error("setupProcessing failed");
    }
    m.sampleRate = sampleRate;
    // VST3 wants setupProcessing while the component is inactive, so activation follows it and
    // setProcessing comes last.
    if (component->setActive(true) != kResultOk) {
        m.rendering = false;
        throw std::runtime_error("effectComponent_->setActive(true) failed");
    }
    m.processor->setProcessing(true);
    m.latencySkipped = false;
}

// The callback and `user` must stay valid until rendering ends, since Render pulls its input
// through them. If SetUp throws, the exception reaches the caller.
void VST3Plugin::InitRender(int channels, double sampleRate, std::int64_t, RenderInputCallback input, void* user)
{
    std::lock_guard<std::recursive_mutex> lock(impl_->processingMutex);
    impl_->input = input;
    impl_->user = user;
    SetUp(channels, sampleRate);
}

void VST3Plugin::FinishRender()
{
    std::lock_guard<std::recursive_mutex> lock(impl_->processingMutex);
    // Undoes SetUp in reverse: processing stops before the component is deactivated. The buffers
    // are kept.
    impl_->processor->setProcessing(false);
    impl_->effectComponent_->setActive(false);
    impl_->rendering = false;
}

void VST3Plugin::Render(int frames, float* out)
{
    Impl& m = *impl_;
    if (!m.rendering)
        return;
    // In bypass the callback writes straight into `out`, and the plug-in isn't called. A request
    // for 0 frames goes on to RenderBlock, because its purpose is to deliver parameters.
    if (frames > 0 && m.bypass) {
        m.input(frames, out, m.user);
        return;
    }
    if (frames > 0 && !m.latencySkipped) {
        // The plug-in's own delay is consumed once per set-up, so its output
        // lines up with its input; what is rendered here is overwritten below.
        m.latencySkipped = true;
        // A latency of 1000 with frames of 512 makes two inner calls, of 512 and 488. Each fits in
        // `out`, and the flag set above keeps them from coming back here. They consume 1000 input
        // frames, so the output that is kept starts with the first input frame.
        for (std::int64_t left = m.processor->getLatencySamples(); left > 0;) {
            const int count = static_cast<int>(std::min<std::int64_t>(left, frames));
            Render(count, out);
            left -= count;
        }
    }
    if (frames > kMaxBlockFrames) {
        for (int done = 0; done < frames;) {
            const int count = std::min(kMaxBlockFrames, frames - done);
            // `out` is interleaved, so the offset counts samples: in stereo the second piece
            // starts at 2 * kMaxBlockFrames.
            RenderBlock(count, out + static_cast<std::ptrdiff_t>(done) * m.channels);
            done += count;
        }
        return;
    }
    RenderBlock(frames, out);
}

// Processes one block of at most kMaxBlockFrames frames. With 0 frames it neither pulls input nor
// touches `out`, which may then be null, but the plug-in is still called and receives the
// parameter values.
void VST3Plugin::RenderBlock(int frames, float* out)
{
    Impl& m = *impl_;
    ProcessContext context{};
    context.state = ProcessContext::kPlaying;
    context.sampleRate = m.sampleRate;
    std::shared_ptr<InputParameterChanges> changes;
    {
        // The copied pointer keeps this list alive through process(), even if an edit publishes a
        // new one meanwhile, and the lock isn't held while the plug-in works.
        std::lock_guard<std::mutex> lock(m.parameterMutex);
        changes = m.parameterChanges;
    }
    ProcessData data{};
    data.processMode = kOffline;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = static_cast<int32>(m.inputBuses.size());
    data.numOutputs = static_cast<int32>(m.outputBuses.size());
    data.inputs = m.inputBuses.empty() ? nullptr : m.inputBuses.data();
    data.outputs = m.outputBuses.empty() ? nullptr : m.outputBuses.data();
    data.inputParameterChanges = changes.get();
    data.outputParameterChanges = &m.discardedOutput;
    data.processContext = &context;

    const int channels = m.channels;
    if (frames > 0) {
        m.input(frames, m.interleavedInput.data(), m.user);
        const float* source = m.interleavedInput.data();
        // Splits interleaved frames into planes: in stereo, frame 3 sits at source[6] and
        // source[7].
        if (channels == 2) { // the common case in one pass
            float* left = m.planarInput[0].data();
            float* right = m.planarInput[1].data();
            for (int i = 0; i < frames; ++i) {
                left[i] = source[2 * i];
                right[i] = source[2 * i + 1];
            }
        } else {
            for (int c = 0; c < channels; ++c) {
                float* plane = m.planarInput[c].data();
                for (int i = 0; i < frames; ++i)
                    plane[i] = source[static_cast<std::ptrdiff_t>(i) * channels + c];
            }
        }
    }
    m.processor->process(data);
    if (frames > 0) {
        // Interleaves the first `channels` planes. For mono material on a wider bus, that is the
        // first output channel alone.
        if (channels == 2) {
            const float* left = m.planarOutput[0].data();
            const float* right = m.planarOutput[1].data();
            for (int i = 0; i < frames; ++i) {
                out[2 * i] = left[i];
                out[2 * i + 1] = right[i];
            }
        } else {
            for (int c = 0; c < channels; ++c) {
                const float* plane = m.planarOutput[c].data();
                for (int i = 0; i < frames; ++i)
                    out[static_cast<std::ptrdiff_t>(i) * channels + c] = plane[i];
            }
        }
    }
}

// Call with parameterMutex held. A new list replaces the old one because a running block may still
// be reading that. The map yields its ids in ascending order, as the list requires.
void VST3Plugin::RebuildParameterChanges()
{
    std::vector<std::pair<ParamID, double>> values(impl_->parameterValues.begin(), impl_->parameterValues.end());
    impl_->parameterChanges = std::make_shared<InputParameterChanges>(values);
}

// Stores and publishes the value; the next block carries it. While nothing renders, it reaches the
// plug-in only through a sync.
void VST3Plugin::SetParameterValue(std::uint32_t id, double value)
{
    std::lock_guard<std::mutex> lock(impl_->parameterMutex);
    impl_->parameterValues[id] = value;
    RebuildParameterChanges();
}

void VST3Plugin::ScheduleParameterSync()
{
    std::lock_guard<std::mutex> lock(impl_->parameterMutex);
    RebuildParameterChanges();
    // Several edits made before the main thread gets round to the sync share one call, which sends
    // the newest list.
    if (impl_->syncPending)
        return;
    impl_->syncPending = true;
    // The flag is captured by itself because `this` may be gone when the call runs.
    MainThreadCaller().Call([this, alive = impl_->alive] {
        if (*alive)
            SyncParameters();
    });
}

void VST3Plugin::SyncParameters()
{
    {
        std::lock_guard<std::mutex> lock(impl_->parameterMutex);
        // Cleared before the work starts, so an edit arriving during the sync schedules another
        // one and isn't lost.
        impl_->syncPending = false;
    }
    try {
        std::lock_guard<std::recursive_mutex> lock(impl_->processingMutex);
        // An idle plug-in needs a full set-up before it accepts a process call, so one is made for
        // a single call of 0 frames and undone again. During normal rendering nothing is needed,
        // as the next block brings the values; in bypass no block reaches the plug-in, so an empty
        // one is sent.
        if (!impl_->rendering) {
            SetUp(impl_->channels, impl_->sampleRate);
            Render(0, nullptr);
            impl_->processor->setProcessing(false);
            impl_->effectComponent_->setActive(false);
            impl_->rendering = false;
        } else if (impl_->bypass) {
            Render(0, nullptr);
        }
    } catch (const std::exception& e) {
        // This runs from the main thread's call queue, where no caller is waiting for the
        // exception, so a failure is only logged.
        PN_LOG_ERROR << "VST3 parameter sync failed for " << Name() << ": " << e.what();
    }
}

void RegisterVST3PluginFactory()
{
    RegisterVST3InstanceFactory(
        [](const std::string& path, const std::string& classId) -> PluginInterface* {
            // The caller owns the new instance, and an exception from the constructor passes
            // through to it.
            return new VST3Plugin(path, classId);
        });
}

} // namespace PN
