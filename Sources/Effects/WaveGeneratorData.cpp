/*
 * Computes samples on demand from a frame number, the settings and, for noise or continued waves,
 * state kept per thread. Both read overrides go through ReadAsReader, which copies the calling
 * thread's state under mutex_, lets GetSamplesImpl compute with the lock released, then locks
 * again to store the new state. Periodic waves take their position from Phase and their shape from
 * Waveform; noise comes from NoiseDraws, with one PinkNoiseFilter per channel for pink.
 */
#include "Effects/WaveGeneratorData.h"

#include "Utils/Assert.h"

#include <atomic>
#include <cmath>

namespace PN {
namespace {

// At least one cycle; a fraction above one half rounds up.
double WholeCycles(double x)
{
    // 2.6 gives 3, 2.5 gives 2 and 0.3 gives 1, so AdjustedEndFrequency can divide by the result.
    const double r = std::fmod(x, 1.0);
    const double w = x - r;
    if (r > 0.5 || w < 0.5)
        return w + 1;
    return w;
}

// Takes the phase m in cycles, from 0 to 1. Sine, triangle and sawtooth start at 0 and rise; the
// triangle peaks at one quarter and bottoms at three quarters, and the sawtooth jumps from near 1
// to -1 at one half.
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
    // Atomic because the mutex of each WaveGeneratorData covers only its own readers.
    static std::atomic<unsigned> seed{1};
    return seed.fetch_add(1);
}

} // namespace

double LambertW(double x, bool principal)
{
    // The slope of w * e^w is zero at w = -1, where the two branches meet, so the start is placed
    // on the side of the wanted root.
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
        // b_[6] still holds the previous draw's share here, so it must be replaced only after the
        // sum.
        out[i * step] = b_[0] + b_[1] + b_[2] + b_[3] + b_[4] + b_[5] + b_[6] + static_cast<float>(0.5362 * w);
        b_[6] = static_cast<float>(0.115926 * w);
    }
}

WaveGeneratorData::WaveGeneratorData(double frameRate, int channelCount, SampleTime frameCount,
                                     WaveGeneratorParams settings, bool continuous)
    : SoundData(frameRate, channelCount, frameCount),
      settings_(std::move(settings)),
      continuous_(continuous),
      readers_(kReaders)
{
    // Every slot is made whole here, so that no read allocates.
    for (Reader& reader : readers_)
        reader.channels.resize(static_cast<size_t>(std::max(channelCount, 0)));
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
    // The sweep runs through (f1 - f0) * d / ln(f1 / f0) cycles, positive for a falling sweep too
    // because difference and logarithm change sign together. 100 to 200 Hz over one second is
    // 144.27 cycles, fitted to 144, which brings the end to about 199.3 Hz.
    const double m = WholeCycles((f1 - f0) * d / std::log(f1 / f0));
    const double u = d * f0 / m;
    // Requiring m cycles gives y * e^y = -u * e^-u with y = -u * f1 / f0, f1 being the fitted end.
    // One root is y = -u, an end equal to the start; it lies on the principal branch for a rising
    // sweep and on the lower one for a falling sweep, so the opposite branch is asked for.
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
        // The integral over time of f0 * q^(time / d), the frequency as it slides from f0 to f0 *
        // q.
        cycles = f0 * d * (std::pow(q, static_cast<double>(t) / (r * d)) - 1) / std::log(q);
    }
    return std::fmod(offset + cycles, 1.0);
}

struct WaveGeneratorData::ReadState {
    static constexpr int kInline = 8;
    explicit ReadState(int channels)
    {
        if (channels > kInline)
            more.resize(static_cast<size_t>(channels));
    }
    ChannelState* Channels() { return more.empty() ? inline_ : more.data(); }

    ChannelState inline_[kInline];
    std::vector<ChannelState> more;
    NoiseDraws draws{0};
};

WaveGeneratorData::Reader& WaveGeneratorData::ClaimReader()
{
    const std::thread::id self = std::this_thread::get_id();
    Reader* oldest = &readers_[0];
    for (Reader& reader : readers_) {
        if (reader.thread == self)
            return reader;
        if (reader.lastUse < oldest->lastUse)
            oldest = &reader;
    }
    // A free slot has never been used, so it is among the oldest.
    oldest->thread = self;
    // The former owner's noise and channel states are dropped; end goes back to -1, which marks
    // this thread as having no read of its own to continue.
    oldest->draws = NoiseDraws(NextSeed());
    for (ChannelState& state : oldest->channels)
        state = ChannelState();
    return *oldest;
}

int WaveGeneratorData::GetSamplesImpl(int kind, float* out, SampleTime first, SampleTime count, int channels,
                                      ChannelState* states, NoiseDraws& draws)
{
    const double amplitude = settings_.Amplitude();
    if (kind == WaveWhiteNoise || kind == WavePinkNoise) {
        for (SampleTime j = 0; j < count; ++j) {
            for (int k = 0; k < channels; ++k) {
                float& sample = out[j * channels + k];
                const float w = draws.Next();
                if (kind == WaveWhiteNoise) {
                    sample = static_cast<float>(w * amplitude);
                } else {
                    float p = 0;
                    states[k].filter.Process(&p, 1, 1, draws);
                    sample = static_cast<float>(p / 3.0655 * amplitude);
                }
            }
        }
        return static_cast<int>(count);
    }
    float& phase = states[0].phase;
    // The offset makes frame `first` land on the stored phase under the current settings: with
    // 0.75 stored and 0.25 computed it is 0.5, and Phase adds it to each frame of this read.
    // Without an earlier read it stays 0.
    const double offset = continuous_ && states[0].end >= 0 ? phase - Phase(first, 0) : 0.0;
    for (SampleTime j = 0; j < count; ++j) {
        const float value = Waveform(kind, static_cast<float>(Phase(first + j, offset)));
        const auto sample = static_cast<float>(value * amplitude);
        for (int k = 0; k < channels; ++k)
            out[j * channels + k] = sample;
    }
    phase = static_cast<float>(Phase(first + count, offset));
    return static_cast<int>(count);
}

int WaveGeneratorData::ReadAsReader(float* out, int channel, int channels, SampleTime first, SampleTime count)
{
    // One kind for the whole read: the scripts may change it meanwhile.
    const int kind = settings_.Kind();
    if (!continuous_ && kind != WaveWhiteNoise && kind != WavePinkNoise) {
        // Nothing carries over from read to read.
        ChannelState none;
        NoiseDraws unused(0);
        // One state is enough for any channel count, since the periodic path touches only
        // states[0].
        return GetSamplesImpl(kind, out, first, count, channels, &none, unused);
    }
    ReadState state(channels);
    ChannelState* local = state.Channels();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Reader& self = ClaimReader();
        // Counting from 1 keeps used slots apart from free ones, whose lastUse is 0: ClaimReader
        // takes the free ones first and the search below passes over them.
        self.lastUse = ++useClock_;
        for (int k = 0; k < channels; ++k) {
            const auto c = static_cast<size_t>(channel + k);
            const ChannelState* from = nullptr;
            if (self.channels[c].end >= 0) {
                from = &self.channels[c];
            } else {
                // A reader new to this thread may carry on where another
                // thread's read stopped; the latest such read wins.
                uint64_t latest = 0;
                for (const Reader& other : readers_)
                    if (&other != &self && other.channels[c].end == first && other.lastUse > latest) {
                        from = &other.channels[c];
                        latest = other.lastUse;
                    }
            }
            if (from)
                local[k] = *from;
        }
        state.draws = self.draws;
    }
    const int written = GetSamplesImpl(kind, out, first, count, channels, local, state.draws);
    std::lock_guard<std::mutex> lock(mutex_);
    // Claimed again: with more threads than slots, another may have taken it.
    Reader& self = ClaimReader();
    for (int k = 0; k < channels; ++k) {
        ChannelState& kept = self.channels[static_cast<size_t>(channel + k)];
        kept.end = first + count;
        // GetSamplesImpl writes a wave's phase into the first state only, and the channels share
        // one wave, so that phase is copied to each channel read; the filters differ by channel.
        kept.phase = local[0].phase;
        kept.filter = local[k].filter;
    }
    self.draws = state.draws;
    return written;
}

int WaveGeneratorData::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    return ReadAsReader(interleaved, 0, ChannelCount(), first, count);
}

int WaveGeneratorData::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    return ReadAsReader(out, channel, 1, first, count);
}

} // namespace PN
