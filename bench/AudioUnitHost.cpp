// A minute of 48 kHz stereo through the framework-built test gain: through
// VST3Plugin::Render (the input callback, de-interleaving, blocks of 8192 and
// interleaving again) beside the same plug-in's process called directly on
// planar blocks of 8192 frames. Both sides run in each iteration, one after the
// other, and the counters give Render ÷ direct as min/median/max (at or below
// 1.1 is the target).

#include "Ratios.h"
#include "AudioUnitHost/VST3HostObjects.h"
#include "AudioUnitHost/VST3ModuleSearch.h"
#include "AudioUnitHost/VST3Plugin.h"
#include "AudioUnitHost/VSTEffectLoader.h"
#include "AudioUnitHost/VSTPlugin.h"
#include "Platform/VST2/VST2ABI.h"
#include "Platform/VST3/Module.h"
#include "Platform/VST3/VST3Processor.h"

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int kChannels = 2;
// 2,880,000 frames, one minute at 48 kHz.
constexpr int kFrames = 60 * 48000;
// The direct side announces this as its largest block, so no process call there may be longer.
constexpr int kBlock = 8192;

const std::string kBundle = PN_BINARY_DIR "/Tests/AudioUnitHost/plugins/dpf/bin/PNTestGain.vst3";

// A module can hold several classes, such as a separate edit controller. The first one in the
// audio category is the effect itself; the result is empty when there is none.
std::string EffectClassId()
{
    for (const auto& info : PN::LoadVST3Module(kBundle)->getFactory().classInfos())
        if (info.category() == "Audio Module Class")
            return info.IDText();
    return {};
}

// Hands out the input step by step. The position counts frames, not samples, and is multiplied by
// the channel count for the offset. It only moves forward, so each pass over the minute needs a
// new Feed.
struct Feed {
    const std::vector<float>* samples;
    std::size_t position = 0;
    static std::int64_t Callback(int frames, float* buffer, void* user)
    {
        auto& feed = *static_cast<Feed*>(user);
        std::copy_n(feed.samples->data() + feed.position * kChannels, std::size_t(frames) * kChannels, buffer);
        feed.position += frames;
        return frames;
    }
};

// The plug-in driven the plain way: its component and processor set up for
// stereo, offline, and process called on planar blocks.
class DirectGain {
public:
    // The order follows the VST3 life cycle: initialize, then buses and processing setup while the
    // component is inactive, then activate, and only then switch processing on.
    DirectGain()
    {
        module_ = PN::LoadVST3Module(kBundle);
        const std::string id = EffectClassId();
        for (const auto& info : module_->getFactory().classInfos())
            if (info.IDText() == id)
                component_ = module_->getFactory().createInstance<IComponent>(info.ID());
        component_->initialize(PN::GetVST3HostApplication());
        // The processor is another interface of the same component object, not a second instance.
        processor_ = QueryInterface<IAudioProcessor>(component_.get());
        SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
        processor_->setBusArrangements(&in, 1, &out, 1);
        component_->activateBus(kAudio, kInput, 0, true);
        component_->activateBus(kAudio, kOutput, 0, true);
        ProcessSetup setup{kOffline, kSample32, kBlock, 48000.0};
        processor_->setupProcessing(setup);
        component_->setActive(true);
        processor_->setProcessing(true);
        // Sets parameter 0 to 0.25, the value the hosted plug-in is given too, so both sides do
        // the same work.
        changes_ = std::make_shared<PN::InputParameterChanges>(
            std::vector<std::pair<ParamID, double>>{{0, 0.25}});
    }
    // Undoes the constructor in reverse: processing off, inactive, then terminate. The interface
    // pointers are released afterwards, with the members.
    ~DirectGain()
    {
        processor_->setProcessing(false);
        component_->setActive(false);
        component_->terminate();
    }

    void Process(float** inputs, float** outputs, int frames)
    {
        // These structures live on the stack and the plug-in sees them only during the call. The
        // braces zero every field that is not set below.
        AudioBusBuffers in{}, out{};
        in.numChannels = out.numChannels = kChannels;
        in.channelBuffers32 = inputs;
        out.channelBuffers32 = outputs;
        ProcessContext context{};
        context.state = ProcessContext::kPlaying;
        context.sampleRate = 48000.0;
        ProcessData data{};
        data.processMode = kOffline;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        // The same change list goes along with every block, so the parameter is sent again each
        // time.
        data.inputParameterChanges = changes_.get();
        data.outputParameterChanges = &discardedOutput_;
        data.processContext = &context;
        processor_->process(data);
    }

private:
    // Declared first and so destroyed last: the plug-in's code must stay loaded until the
    // component and processor pointers have been released.
    std::shared_ptr<VST3::Hosting::Module> module_;
    IPtr<IComponent> component_;
    IPtr<IAudioProcessor> processor_;
    std::shared_ptr<PN::InputParameterChanges> changes_;
    PN::InputParameterChanges discardedOutput_;
};

// The minute of input, interleaved and planar, and room for both sides' output.
struct Signal {
    // The benchmarks unpack this struct by position, so the order of the four fields must match
    // the names in their bindings.
    std::vector<float> interleaved = std::vector<float>(std::size_t(kFrames) * kChannels);
    std::vector<std::vector<float>> planarIn = std::vector<std::vector<float>>(kChannels, std::vector<float>(kFrames));
    std::vector<std::vector<float>> planarOut = std::vector<std::vector<float>>(kChannels, std::vector<float>(kFrames));
    std::vector<float> out = std::vector<float>(std::size_t(kFrames) * kChannels);

    Signal()
    {
        for (int f = 0; f < kFrames; ++f)
            for (int c = 0; c < kChannels; ++c) {
                // The channel number shifts the sine by one radian, so left and right differ. The
                // planar copy holds the very same values, which gives both sides equal input.
                interleaved[std::size_t(f) * kChannels + c] = float(std::sin(0.01 * f + c));
                planarIn[c][f] = interleaved[std::size_t(f) * kChannels + c];
            }
    }
};

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_VST3RenderBesideDirectProcess(benchmark::State& state)
{
    Signal signal;
    // The names are references into signal, so nothing is copied and signal must stay alive.
    auto& [interleaved, planarIn, planarOut, out] = signal;

    PN::VST3Plugin plugin(kBundle, EffectClassId());
    plugin.SetParameterValue(0, 0.25);
    DirectGain direct;
    std::vector<double> ratios;
    // Both sides run back to back in each iteration, so a change in the machine's load tends to
    // affect both and largely cancels in the ratio.
    for (auto _ : state) {
        Feed feed{&interleaved};
        const auto start = std::chrono::steady_clock::now();
        // InitRender and FinishRender lie inside the measured span, so the cost of preparing and
        // ending a render counts as well.
        plugin.InitRender(kChannels, 48000, kFrames, &Feed::Callback, &feed);
        for (int done = 0; done < kFrames; done += 81920) // the effect node's largest request
            plugin.Render(std::min(81920, kFrames - done), out.data() + std::size_t(done) * kChannels);
        plugin.FinishRender();
        const auto middle = std::chrono::steady_clock::now();
        // 2,880,000 frames make 351 full blocks and a last one of 4608, which is why the length is
        // cut with min below.
        for (int done = 0; done < kFrames; done += kBlock) {
            float* inputs[kChannels];
            float* outputs[kChannels];
            for (int c = 0; c < kChannels; ++c) {
                // Only the pointers move forward, so the direct side does no copying and no
                // interleaving.
                inputs[c] = planarIn[c].data() + done;
                outputs[c] = planarOut[c].data() + done;
            }
            direct.Process(inputs, outputs, std::min(kBlock, kFrames - done));
        }
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(planarOut[0].data());
        // The reported time is that of Render alone. The direct side shows up only in the ratios.
        state.SetIterationTime(Seconds(middle - start));
        ratios.push_back(Seconds(middle - start) / Seconds(end - middle));
    }
    PNBench::ReportRatios(state, ratios);
}

// Processor time of the calling thread: on a shared machine wall time mostly
// measures the neighbours.
double ThreadSeconds()
{
    timespec now{};
    // Counts only the thread that calls it, so work a plug-in handed to other threads would not
    // appear in the result.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The same minute through Debian's VST2 3BandEQ: VSTPlugin::Render (the input
// callback, de-interleaving, blocks of 512 and interleaving again) beside the
// effect's processReplacing called directly on planar blocks of 512 frames.
void BM_VST2RenderBesideDirectProcess(benchmark::State& state)
{
    const std::string eq = "/usr/lib/vst/3BandEQ-vst.so";
    // The plug-in comes from a system package that may be absent. The benchmark is then marked as
    // skipped with an error and returns before anything is loaded.
    if (access(eq.c_str(), R_OK) != 0) {
        state.SkipWithError("dpf-plugins-vst is not installed");
        return;
    }
    constexpr int kVST2Block = 512;
    Signal signal;
    auto& [interleaved, planarIn, planarOut, out] = signal;

    PN::VSTPlugin plugin(eq, 0);
    // A second instance of the effect, apart from the one inside VSTPlugin, so the two sides share
    // no processing state.
    AEffect* direct = PN::LoadVSTEffect(eq, 0);
    direct->dispatcher(direct, effOpen, 0, 0, nullptr, 0);
    // Sample rate and block size are set while the effect is still switched off. effMainsChanged
    // with 1 then turns it on, and has to come last.
    direct->dispatcher(direct, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    direct->dispatcher(direct, effSetBlockSize, 0, kVST2Block, nullptr, 0);
    direct->dispatcher(direct, effMainsChanged, 0, 1, nullptr, 0);
    std::vector<double> ratios;
    for (auto _ : state) {
        Feed feed{&interleaved};
        const double start = ThreadSeconds();
        plugin.InitRender(kChannels, 48000, kFrames, &Feed::Callback, &feed);
        for (int done = 0; done < kFrames; done += 81920) // the effect node's largest request
            plugin.Render(std::min(81920, kFrames - done), out.data() + std::size_t(done) * kChannels);
        plugin.FinishRender();
        const double middle = ThreadSeconds();
        // 2,880,000 / 512 is exactly 5625, so every block is full and min never shortens one here.
        for (int done = 0; done < kFrames; done += kVST2Block) {
            float* inputs[kChannels];
            float* outputs[kChannels];
            for (int c = 0; c < kChannels; ++c) {
                inputs[c] = planarIn[c].data() + done;
                outputs[c] = planarOut[c].data() + done;
            }
            direct->processReplacing(direct, inputs, outputs, std::min(kVST2Block, kFrames - done));
        }
        const double end = ThreadSeconds();
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(planarOut[0].data());
        // This is processor time, not wall time, and it decides how many iterations the library
        // runs.
        state.SetIterationTime(middle - start);
        ratios.push_back((middle - start) / (end - middle));
    }
    // Switched off before it is closed. effClose ends the effect's life, so the pointer must not
    // be used afterwards.
    direct->dispatcher(direct, effMainsChanged, 0, 0, nullptr, 0);
    direct->dispatcher(direct, effClose, 0, 0, nullptr, 0);
    PNBench::ReportRatios(state, ratios);
}

} // namespace

// The two seconds are counted in the manually reported time, which is Render's half only, so the
// real run takes longer by the direct side and the setup.
BENCHMARK(BM_VST2RenderBesideDirectProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VST3RenderBesideDirectProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
