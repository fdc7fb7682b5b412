#include "Effects/WaveGeneratorData.h"

#include "Utils/Assert.h"

#include <atomic>
#include <cmath>

namespace PN {
namespace {

// At least one cycle; a fraction above one half rounds up.
double WholeCycles(double x)
{
    const double r = std::fmod(x, 1.0);
    const double w = x - r;
    if (r > 0.5 || w < 0.5)
        return w + 1;
    return w;
}

float Waveform(int kind, float m)
{
    switch (kind) {
    case WaveSine:
        return std::sin(m * 6.2831855f);
    case WaveRectangle:
        return m <= 0.5f ? 1.0f : -1.0f;
    case WaveTriangle:
        if (m < 0.25f)
            return 4 * m;
        if (m <= 0.75f)
            return 2 - 4 * m;
        return 4 * (m - 1);
    case WaveSawtooth:
        return m < 0.5f ? 2 * m : 2 * (m - 1);
    default:
        PN_ASSERT(false).Value("kind", kind);
        return 0;
    }
}

// Generators made one after the other draw different noise.
unsigned NextSeed()
{
    static std::atomic<unsigned> seed{1};
    return seed.fetch_add(1);
}

} // namespace

double LambertW(double x, bool principal)
{
    double w = principal ? -0.5 : -1.5;
    for (int i = 0; i < 1000; ++i) {
        const double e = std::exp(w);
        const double step = (w * e - x) / (w * e + e);
        w -= step;
        if (std::fabs(step) < 1e-9)
            break;
    }
    return w;
}

float NoiseDraws::Next()
{
    // minstd gives 1 .. 2^31 - 2: its top fifteen bits are 0 .. 32767.
    const int draw = static_cast<int>(random_() >> 16);
    return static_cast<float>(draw / 32767.0 * 2 - 1);
}

void PinkNoiseFilter::Process(float* out, int count, int step, NoiseDraws& draws)
{
    for (int i = 0; i < count; ++i) {
        const double w = draws.Next();
        b_[0] = static_cast<float>(0.99886 * b_[0] + 0.0555179 * w);
        b_[1] = static_cast<float>(0.99332 * b_[1] + 0.0750759 * w);
        b_[2] = static_cast<float>(0.969 * b_[2] + 0.153852 * w);
        b_[3] = static_cast<float>(0.8665 * b_[3] + 0.3104856 * w);
        b_[4] = static_cast<float>(0.55 * b_[4] + 0.5329522 * w);
        b_[5] = static_cast<float>(-0.7616 * b_[5] + 0.016898 * w);
        out[i * step] = b_[0] + b_[1] + b_[2] + b_[3] + b_[4] + b_[5] + b_[6] + static_cast<float>(0.5362 * w);
        b_[6] = static_cast<float>(0.115926 * w);
    }
}

WaveGeneratorData::WaveGeneratorData(double frameRate, int channelCount, SampleTime frameCount,
                                     WaveGeneratorParams settings, bool continuous)
    : SoundData(frameRate, channelCount, frameCount),
      settings_(std::move(settings)),
      filters_(static_cast<size_t>(std::max(channelCount, 0))),
      phases_(static_cast<size_t>(std::max(channelCount, 0)), 0.0f),
      continuous_(continuous),
      draws_(NextSeed())
{
}

WaveGeneratorData::~WaveGeneratorData() = default;

double WaveGeneratorData::AdjustedFrequency() const
{
    const double f0 = settings_.Frequency();
    if (!settings_.AdjustFrequency())
        return f0;
    const double d = static_cast<double>(FrameCount(0)) / FrameRate();
    return WholeCycles(f0 * d) / d;
}

double WaveGeneratorData::AdjustedEndFrequency() const
{
    const double f0 = settings_.Frequency();
    const double f1 = settings_.EndFrequency();
    if (!settings_.AdjustFrequency())
        return f1;
    const double d = static_cast<double>(FrameCount(0)) / FrameRate();
    const double m = WholeCycles((f1 - f0) * d / std::log(f1 / f0));
    const double u = d * f0 / m;
    const double a = LambertW(-u * std::exp(-u), f0 > f1);
    return -(m / d) * a;
}

double WaveGeneratorData::Phase(SampleTime t, double offset) const
{
    const double r = FrameRate();
    double cycles;
    if (!settings_.IsSweep()) {
        cycles = AdjustedFrequency() * static_cast<double>(t) / r;
    } else {
        const double f0 = settings_.Frequency();
        const double d = static_cast<double>(FrameCount(0)) / r;
        const double q = AdjustedEndFrequency() / f0;
        cycles = f0 * d * (std::pow(q, static_cast<double>(t) / (r * d)) - 1) / std::log(q);
    }
    return std::fmod(offset + cycles, 1.0);
}

int WaveGeneratorData::GetSamplesImpl(float* out, SampleTime first, SampleTime count, int channels, float& phase,
                                      PinkNoiseFilter* filters)
{
    const int kind = settings_.Kind();
    const double amplitude = settings_.Amplitude();
    if (kind == WaveWhiteNoise || kind == WavePinkNoise) {
        for (SampleTime j = 0; j < count; ++j) {
            for (int k = 0; k < channels; ++k) {
                float& sample = out[j * channels + k];
                const float w = draws_.Next();
                if (kind == WaveWhiteNoise) {
                    sample = static_cast<float>(w * amplitude);
                } else {
                    float p = 0;
                    filters[k].Process(&p, 1, 1, draws_);
                    sample = static_cast<float>(p / 3.0655 * amplitude);
                }
            }
        }
        return static_cast<int>(count);
    }
    const double offset = continuous_ ? phase - Phase(first, 0) : 0.0;
    for (SampleTime j = 0; j < count; ++j) {
        const float value = Waveform(kind, static_cast<float>(Phase(first + j, offset)));
        const auto sample = static_cast<float>(value * amplitude);
        for (int k = 0; k < channels; ++k)
            out[j * channels + k] = sample;
    }
    phase = static_cast<float>(Phase(first + count, offset));
    return static_cast<int>(count);
}

int WaveGeneratorData::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    float phase = continuous_ && !phases_.empty() ? phases_[0] : 0.0f;
    const int written = GetSamplesImpl(interleaved, first, count, ChannelCount(), phase, filters_.data());
    if (continuous_)
        for (float& p : phases_)
            p = phase;
    return written;
}

int WaveGeneratorData::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    const auto c = static_cast<size_t>(channel);
    float phase = continuous_ ? phases_[c] : 0.0f;
    const int written = GetSamplesImpl(out, first, count, 1, phase, &filters_[c]);
    if (continuous_)
        phases_[c] = phase;
    return written;
}

} // namespace PN
