#pragma once
// Sample data computed for any frame range: periodic waves (at one
// frequency or sweeping exponentially to another) and white or pink noise.
//
// With continuity off a periodic wave's value at a frame depends only on the
// frame and the settings, so reads may come in any order. With it on, each
// read starts at the phase where the previous read of that channel (or of
// all channels) stopped, whatever frame it asks for, so that reads join
// without a jump even when the settings change between them.
//
// Noise draws from a generator of the generator's own in 0..32767 (the range
// the noise scaling is made for), never from the process's rand().

#include "Effects/WaveGeneratorParams.h"
#include "SoundFile/SoundData.h"

#include <random>
#include <vector>

namespace PN {

// w such that w * e^w = x, by Newton's method: the principal branch, or the
// lower one (x in [-1/e, 0)).
double LambertW(double x, bool principal);

// The noise source: 0..32767 draws scaled to [-1, 1].
class NoiseDraws {
public:
    explicit NoiseDraws(unsigned seed) : random_(seed) {}
    float Next();

private:
    std::minstd_rand random_;
};

// Paul Kellet's filter that turns white noise into pink (-3 dB per octave).
class PinkNoiseFilter {
public:
    // Writes `count` values `step` floats apart, each from a fresh draw.
    void Process(float* out, int count, int step, NoiseDraws& draws);

private:
    float b_[7] = {0, 0, 0, 0, 0, 0, 0};
};

class WaveGeneratorData : public SoundData {
public:
    WaveGeneratorData(double frameRate, int channelCount, SampleTime frameCount, WaveGeneratorParams settings,
                      bool continuous);
    ~WaveGeneratorData() override;

    // The start frequency, fitted to a whole number of cycles over the data
    // when the settings ask for it.
    double AdjustedFrequency() const;
    // The end frequency of a sweep that keeps its start and ends after a
    // whole number of cycles, when the settings ask for it.
    double AdjustedEndFrequency() const;
    // The phase, in cycles, of frame t.
    double Phase(SampleTime t, double offset) const;

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    // Writes `count` frames of `channels` interleaved channels; `filters`
    // holds one pink filter per channel written.
    int GetSamplesImpl(float* out, SampleTime first, SampleTime count, int channels, float& phase,
                       PinkNoiseFilter* filters);
    WaveGeneratorParams settings_;
    std::vector<PinkNoiseFilter> filters_;
    std::vector<float> phases_;
    bool continuous_;
    NoiseDraws draws_;
};

} // namespace PN
