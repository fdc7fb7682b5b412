// Rendering ten minutes of 48 kHz stereo through the gain, fade and biquad
// nodes: the samples are read from a raw file of 32-bit floats (PN_BENCH_RAW,
// as bench/compare/effects.sh makes it for sox as well) or, without one, from a
// tone computed on the fly, and the result is written to /dev/null, as sox does
// with its output. The filter runs from its cache-filling data, in order.

#include "Effects/AmplifyEffect.h"
#include "Effects/BiquadEffect.h"
#include "Effects/FadingEffect.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace PN;

namespace {

constexpr double kRate = 48000;
constexpr int kChannels = 2;
constexpr PN::SampleTime kBlock = 65536;

PN::SampleTime Frames()
{
    const char* seconds = std::getenv("PN_BENCH_SECONDS");
    return static_cast<PN::SampleTime>((seconds ? std::atof(seconds) : 600.0) * kRate);
}

// Interleaved floats read with pread from a raw file, or a tone when there is none.
class InputData : public SoundData {
public:
    InputData(const char* path, PN::SampleTime frames) : SoundData(kRate, kChannels, frames)
    {
        if (path) {
            fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd_ < 0)
                throw std::runtime_error(std::string("cannot open ") + path);
        }
        // The nodes read channel by channel: the second channel's read of a
        // block is then a copy of the first one's.
        SetCaching(true);
    }
    ~InputData() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

protected:
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        const size_t floats = static_cast<size_t>(count) * kChannels;
        if (fd_ < 0) {
            for (size_t i = 0; i < floats; ++i)
                out[i] = float(0.5 * std::sin(0.001 * double(first * kChannels + PN::SampleTime(i))));
            return int(count);
        }
        const ssize_t got = ::pread(fd_, out, floats * sizeof(float), first * kChannels * PN::SampleTime(sizeof(float)));
        if (got != ssize_t(floats * sizeof(float)))
            throw std::runtime_error("short read of the input");
        return int(count);
    }
    int DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        if (scratch_.size() < size_t(count) * kChannels)
            scratch_.resize(size_t(count) * kChannels);
        DoGetSamples(scratch_.data(), first, count);
        for (PN::SampleTime f = 0; f < count; ++f)
            out[f] = scratch_[size_t(f * kChannels + channel)];
        return int(count);
    }

private:
    int fd_ = -1;
    std::vector<float> scratch_;
};

class InputNode : public SoundEffect {
public:
    InputNode() : SoundEffect(kChannels, kRate), frames_(Frames()) {}

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt&, bool) const override
    {
        return std::make_shared<InputData>(std::getenv("PN_BENCH_RAW"), frames_);
    }
    MCCache DoBuildPreviewCache() override { return MCCache(kChannels, CacheNodePtr(new CacheNode(frames_))); }

private:
    PN::SampleTime frames_;
};

// The filter's computing data, as the cache filler reads it.
class FilterProbe : public BiquadEffect {
public:
    using BiquadEffect::BiquadEffect;
    SoundDataPtr Computing() const
    {
        AlreadyBuilt built;
        return DoMakeCachedData(built, false);
    }
};

void RenderToNull(benchmark::State& state, const std::function<SoundDataPtr(const SoundEffectPtr&)>& make)
{
    const SoundEffectPtr input = boost::make_shared<InputNode>();
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<float> block(size_t(kBlock) * kChannels);
    for (auto _ : state) {
        SoundDataPtr data = make(input);
        for (PN::SampleTime f = 0; f < data->MaxFrameCount(); f += kBlock) {
            const int n = data->GetSamples(block.data(), f, std::min(kBlock, data->MaxFrameCount() - f));
            if (::write(out, block.data(), size_t(n) * kChannels * sizeof(float)) < 0)
                state.SkipWithError("writing failed");
        }
    }
    ::close(out);
    state.SetItemsProcessed(state.iterations() * Frames());
}

void BM_RenderGain(benchmark::State& state)
{
    RenderToNull(state, [](const SoundEffectPtr& input) {
        return boost::make_shared<AmplifyEffect>(input, 0.5)->MakeSoundData(false);
    });
}

void BM_RenderFade(benchmark::State& state)
{
    RenderToNull(state, [](const SoundEffectPtr& input) {
        return boost::make_shared<FadingEffect>(input, 0.0, 1.0, FadeLinear, 2)->MakeSoundData(false);
    });
}

void BM_RenderBiquad(benchmark::State& state)
{
    RenderToNull(state, [](const SoundEffectPtr& input) {
        return boost::make_shared<FilterProbe>(input, GenerateBiquadCoeff(BiquadLowPass, 0, 2000, kRate, 1))
            ->Computing();
    });
}

} // namespace

BENCHMARK(BM_RenderGain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RenderFade)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RenderBiquad)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
