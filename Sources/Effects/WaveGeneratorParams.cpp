/*
 * Holds the settings of a generated signal in one shared block of atomics, which every copy of a
 * handle points to. The constructor with values and Clone both end in the default constructor,
 * which allocates a fresh block, so their results share nothing with an earlier handle. Each value
 * is atomic on its own, not the five as a group: a reader may meet a new start frequency beside an
 * old end frequency.
 */
#include "Effects/WaveGeneratorParams.h"

#include <atomic>

namespace PN {

struct WaveGeneratorParams::Impl {
    std::atomic<int> kind{WaveSine};
    std::atomic<double> frequency{1000.0};
    std::atomic<double> endFrequency{1000.0};
    std::atomic<double> amplitude{1.0};
    std::atomic<bool> adjustFrequency{true};
};

WaveGeneratorParams::WaveGeneratorParams() : impl_(std::make_shared<Impl>()) {}

// Delegates first so that impl_ exists before the setters write through it. Values are stored as
// given, without a range check.
WaveGeneratorParams::WaveGeneratorParams(int kind, double frequency, double endFrequency, double amplitude,
                                         bool adjustFrequency)
    : WaveGeneratorParams()
{
    SetKind(kind);
    SetFrequency(frequency);
    SetEndFrequency(endFrequency);
    SetAmplitude(amplitude);
    SetAdjustFrequency(adjustFrequency);
}

WaveGeneratorParams WaveGeneratorParams::Clone() const
{
    return WaveGeneratorParams(Kind(), Frequency(), EndFrequency(), Amplitude(), AdjustFrequency());
}

int WaveGeneratorParams::Kind() const { return impl_->kind.load(); }
double WaveGeneratorParams::Frequency() const { return impl_->frequency.load(); }
double WaveGeneratorParams::EndFrequency() const { return impl_->endFrequency.load(); }
double WaveGeneratorParams::Amplitude() const { return impl_->amplitude.load(); }
bool WaveGeneratorParams::AdjustFrequency() const { return impl_->adjustFrequency.load(); }

void WaveGeneratorParams::SetKind(int kind) { impl_->kind = kind; }
void WaveGeneratorParams::SetFrequency(double frequency) { impl_->frequency = frequency; }
void WaveGeneratorParams::SetEndFrequency(double frequency) { impl_->endFrequency = frequency; }
void WaveGeneratorParams::SetAmplitude(double amplitude) { impl_->amplitude = amplitude; }
void WaveGeneratorParams::SetAdjustFrequency(bool adjust) { impl_->adjustFrequency = adjust; }

} // namespace PN
