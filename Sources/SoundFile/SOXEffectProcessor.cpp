#include "SoundFile/SOXEffectProcessor.h"

#include "SoundFile/SampleConversion.h"
#include "Utils/Assert.h"

#include "Platform/Sox/Sox.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

constexpr int kMaxBlock = 1024;
// A caller asking for much sound at once (an export, a conversion to a file)
// gets it read and converted in blocks up to this many samples: libsox's
// filters pay a fixed cost per call, which small blocks multiply.
constexpr int kMaxBulkSamples = 32768;
// Samples converted at a time on their way between float frames and the
// instances' regions: a slice stays in the first-level cache while its samples
// are dealt out or gathered, so the block is walked once, not twice.
constexpr int kSliceSamples = 2048;

// libsox keeps process-wide state (its format list, effect handlers) that its
// creation, start, stop and deletion calls touch without locks.
std::mutex& SOXMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool sInitialised = false; // guarded by SOXMutex()

void Check(int status, const char* operation)
{
    if (status == SOX_SUCCESS)
        return;
    throw std::runtime_error(std::string(operation) + ", SOX error(" + std::to_string(status) +
                             "): " + sox_strerror(status));
}

// libsox frees an instance's private block only for instances of a chain;
// ours stand alone, so the block is freed here.
void DeleteEffect(sox_effect_t* effect)
{
    void* priv = effect->priv;
    sox_delete_effect(effect);
    std::free(priv);
}

// Under SOXMutex().
void InitLocked()
{
    if (sInitialised)
        return;
    Check(sox_init(), "sox_init");
    sInitialised = true;
    // libsox guards its shared FFT tables with locks of its own (OpenMP's), so
    // nothing needs building ahead here; a trial "rate" to fill them cost a
    // fifth of what converting a minute of stereo costs.
}

} // namespace

void InitSOX()
{
    std::lock_guard<std::mutex> guard(SOXMutex());
    InitLocked();
}

void WithSOXLock(const std::function<void()>& function)
{
    std::lock_guard<std::mutex> guard(SOXMutex());
    function();
}

struct SOXEffectProcessor::Impl {
    SoundSourcePtr input;
    const sox_effect_handler_t* handler = nullptr;
    std::vector<sox_effect_t*> effects;
    std::vector<bool> started; // stop only what started: a skipped "rate" has nothing to free
    std::vector<bool> ended;   // an instance whose drain reported the end of its output
    std::atomic<bool> stopped{false};
    bool finished = false;
    bool passThrough = false; // every instance said it would leave the sound as it is
    int bufferSize = kMaxBlock;
    int capacity = kMaxBlock; // frames each instance's region holds
    int channels = 0;
    int instances = 0;
    int perInstance = 0; // channels of each instance
    int inputPosition = 0, inputFill = 0;
    int outputPosition = 0, outputFill = 0;
    std::vector<float> inputBlock;
    std::vector<sox_sample_t> inputSamples;
    std::vector<sox_sample_t> outputSamples;
    std::vector<sox_sample_t> slice; // between the instances' regions and float frames
    std::function<void()> onDestruction;

    size_t Region(int u) const { return static_cast<size_t>(u) * capacity * perInstance; }
    size_t RegionSize() const { return static_cast<size_t>(capacity) * perInstance; }
    void StopEffects(bool check);
    void DeleteEffects();
    void ReadInput(SampleTime wanted);
    void Flow();
    void Drain();
};

SOXEffectProcessor::SOXEffectProcessor(const std::string& effectName, const SoundSourcePtr& input,
                                       const std::vector<std::string>& options, double outputRate,
                                       std::function<void()> onDestruction)
    : SoundSource(outputRate > 0 ? outputRate : input->FrameRate(), input->ChannelCount()),
      impl_(std::make_unique<Impl>())
{
    Impl& m = *impl_;
    m.input = input;
    m.onDestruction = std::move(onDestruction);
    m.channels = input->ChannelCount();
    const double outRate = FrameRate();

    std::lock_guard<std::mutex> guard(SOXMutex());
    m.capacity = std::max(kMaxBlock, kMaxBulkSamples / std::max(m.channels, 1));
    const size_t samples = static_cast<size_t>(m.channels) * m.capacity;
    m.inputBlock.resize(samples);
    m.inputSamples.resize(samples);
    m.outputSamples.resize(samples);
    m.slice.resize(static_cast<size_t>(std::max(kSliceSamples / std::max(m.channels, 1), 1)) * std::max(m.channels, 1));
    InitLocked();

    m.handler = sox_find_effect(effectName.c_str());
    if (!m.handler)
        throw std::runtime_error("SOX effect failed to load: " + effectName);
    m.instances = (m.handler->flags & SOX_EFF_MCHAN) ? 1 : m.channels;
    m.perInstance = m.channels / m.instances;

    std::vector<std::string> optionText = options;
    std::vector<char*> args;
    for (auto& option : optionText)
        args.push_back(option.data());
    int nulls = 0;
    try {
        for (int u = 0; u < m.instances; ++u) {
            sox_effect_t* effect = sox_create_effect(m.handler);
            if (!effect)
                throw std::runtime_error("SOX failed to create effect: " + effectName);
            m.effects.push_back(effect);
            m.started.push_back(false);
            if (!args.empty()) {
                // Option parsing may reorder its argument vector: give each instance a fresh one.
                std::vector<char*> argv = args;
                Check(sox_effect_options(effect, static_cast<int>(argv.size()), argv.data()), "sox_effect_options");
            }
            effect->in_signal.rate = input->FrameRate();
            effect->out_signal.rate = outRate;
            effect->in_signal.channels = static_cast<unsigned>(m.perInstance);
            effect->out_signal.channels = static_cast<unsigned>(m.perInstance);
            const int status = effect->handler.start(effect);
            // An effect with nothing to do (a rate equal to the input's) says so
            // rather than starting; the sound then passes through unchanged.
            if (status == SOX_EFF_NULL && input->FrameRate() == outRate) {
                ++nulls;
                continue;
            }
            Check(status, "eff->start");
            m.started.back() = true;
        }
    } catch (...) {
        m.StopEffects(false);
        m.DeleteEffects();
        throw;
    }
    m.passThrough = nulls == m.instances;
    m.ended.assign(static_cast<size_t>(m.instances), false);
}

SOXEffectProcessor::~SOXEffectProcessor()
{
    Impl& m = *impl_;
    {
        std::lock_guard<std::mutex> guard(SOXMutex());
        m.stopped = true;
        m.StopEffects(false);
        m.DeleteEffects();
    }
    if (m.onDestruction) {
        auto run = std::move(m.onDestruction);
        m.onDestruction = nullptr;
        run();
    }
}

void SOXEffectProcessor::ComputeBufferSize()
{
    const double steps = impl_->input->FrameRate() / 60.0;
    impl_->bufferSize = static_cast<int>(std::clamp(steps, 64.0, static_cast<double>(kMaxBlock)));
}

int SOXEffectProcessor::BufferSize() const
{
    return impl_->bufferSize;
}

int SOXEffectProcessor::InstanceCount() const
{
    return impl_->instances;
}

void SOXEffectProcessor::Stop()
{
    impl_->input->Stop();
    std::lock_guard<std::mutex> guard(SOXMutex());
    if (impl_->stopped.exchange(true))
        return;
    impl_->StopEffects(true);
}

// Under SOXMutex().
void SOXEffectProcessor::Impl::StopEffects(bool check)
{
    int failure = SOX_SUCCESS;
    for (size_t u = 0; u < effects.size(); ++u) {
        if (!started[u])
            continue;
        started[u] = false;
        const int status = effects[u]->handler.stop(effects[u]);
        if (failure == SOX_SUCCESS)
            failure = status;
    }
    if (check)
        Check(failure, "eff->stop");
}

// Under SOXMutex().
void SOXEffectProcessor::Impl::DeleteEffects()
{
    for (auto* effect : effects)
        DeleteEffect(effect);
    effects.clear();
    started.clear();
}

// Reads at least the step size, more when the caller wants more: small reads
// keep a live source's latency low, large ones spare libsox's per-call cost.
void SOXEffectProcessor::Impl::ReadInput(SampleTime wanted)
{
    const SampleTime frames = std::clamp<SampleTime>(wanted, bufferSize, capacity);
    const int n = input->GetSamples(inputBlock.data(), frames);
    inputPosition = 0;
    inputFill = n;
    if (instances == 1) {
        ConvertFloatToSOXSamples(inputBlock.data(), inputSamples.data(), static_cast<size_t>(n) * channels);
        return;
    }
    const int sliceFrames = static_cast<int>(slice.size()) / channels;
    for (int first = 0; first < n; first += sliceFrames) {
        const int count = std::min(sliceFrames, n - first);
        ConvertFloatToSOXSamples(inputBlock.data() + static_cast<size_t>(first) * channels, slice.data(),
                                 static_cast<size_t>(count) * channels);
        for (int u = 0; u < instances; ++u) {
            sox_sample_t* to = inputSamples.data() + Region(u) + first;
            const sox_sample_t* from = slice.data() + u;
            for (int s = 0; s < count; ++s)
                to[s] = from[static_cast<size_t>(s) * instances];
        }
    }
}

void SOXEffectProcessor::Impl::Flow()
{
    const size_t available = static_cast<size_t>(inputFill - inputPosition) * perInstance;
    size_t consumed = 0, produced = 0;
    for (int u = 0; u < instances; ++u) {
        size_t inCount = available;
        size_t outCount = RegionSize();
        sox_effect_t* effect = effects[static_cast<size_t>(u)];
        Check(effect->handler.flow(effect, inputSamples.data() + Region(u) + static_cast<size_t>(inputPosition) * perInstance,
                                   outputSamples.data() + Region(u), &inCount, &outCount),
              "eff->flow");
        PN_ASSERT(u == 0 || (inCount == consumed && outCount == produced))
            .Value("inCount", inCount)
            .Value("consumed", consumed)
            .Value("outCount", outCount)
            .Value("produced", produced);
        consumed = inCount;
        produced = outCount;
    }
    if (consumed == 0 && produced == 0)
        throw std::runtime_error("eff->flow, the effect took no input and gave no output");
    inputPosition += static_cast<int>(consumed / perInstance);
    outputFill = static_cast<int>(produced / perInstance);
    outputPosition = 0;
}

// Every instance is drained until it reports the end of its output, so that no
// channel's tail is lost when another instance ends first.
void SOXEffectProcessor::Impl::Drain()
{
    size_t longest = 0;
    std::vector<size_t> produced(static_cast<size_t>(instances), 0);
    for (int u = 0; u < instances; ++u) {
        if (ended[static_cast<size_t>(u)])
            continue;
        size_t outCount = RegionSize();
        sox_effect_t* effect = effects[static_cast<size_t>(u)];
        const int status = effect->handler.drain(effect, outputSamples.data() + Region(u), &outCount);
        if (status == SOX_EOF)
            ended[static_cast<size_t>(u)] = true;
        else
            Check(status, "eff->drain");
        outCount = std::min(outCount, RegionSize());
        produced[static_cast<size_t>(u)] = outCount;
        longest = std::max(longest, outCount);
    }
    for (int u = 0; u < instances; ++u) {
        sox_sample_t* region = outputSamples.data() + Region(u);
        std::fill(region + produced[static_cast<size_t>(u)], region + longest, 0);
    }
    // An effect that drains nothing more has ended too, whatever it answered.
    finished = longest == 0 || std::all_of(ended.begin(), ended.end(), [](bool e) { return e; });
    outputFill = static_cast<int>(longest / perInstance);
    outputPosition = 0;
}

int SOXEffectProcessor::DoGetSamples(float* interleaved, SampleTime numSamples)
{
    Impl& m = *impl_;
    if (m.stopped)
        return 0;
    if (m.passThrough) {
        const int n = m.input->GetSamples(interleaved, numSamples);
        if (n == 0)
            Stop();
        return n;
    }
    SampleTime remaining = numSamples;
    float* out = interleaved;
    while (remaining > 0) {
        if (m.outputPosition == m.outputFill) {
            if (m.finished) {
                Stop();
                break;
            }
            if (m.inputPosition == m.inputFill)
                m.ReadInput(static_cast<SampleTime>(
                    std::ceil(static_cast<double>(remaining) * m.input->FrameRate() / FrameRate())));
            if (m.inputFill > m.inputPosition)
                m.Flow();
            else
                m.Drain();
            continue;
        }
        const int c = static_cast<int>(std::min<SampleTime>(m.outputFill - m.outputPosition, remaining));
        const size_t samples = static_cast<size_t>(c) * m.channels;
        const size_t offset = static_cast<size_t>(m.outputPosition) * m.perInstance;
        if (m.instances == 1) {
            ConvertSOXSamplesToFloat(m.outputSamples.data() + offset, out, samples);
        } else {
            const int sliceFrames = static_cast<int>(m.slice.size()) / m.channels;
            for (int first = 0; first < c; first += sliceFrames) {
                const int frames = std::min(sliceFrames, c - first);
                for (int u = 0; u < m.instances; ++u) {
                    const sox_sample_t* from = m.outputSamples.data() + m.Region(u) + offset + first;
                    sox_sample_t* to = m.slice.data() + u;
                    for (int j = 0; j < frames; ++j)
                        to[static_cast<size_t>(j) * m.instances] = from[j];
                }
                ConvertSOXSamplesToFloat(m.slice.data(), out + static_cast<size_t>(first) * m.channels,
                                         static_cast<size_t>(frames) * m.channels);
            }
        }
        out += static_cast<size_t>(c) * m.channels;
        m.outputPosition += c;
        remaining -= c;
    }
    return static_cast<int>(numSamples - remaining);
}

} // namespace PN
