#pragma once
// Sample data that computes (input + offset) × gain per channel and per
// section of the timeline: the gain node uses one gain (or one per channel),
// normalisation per-section gains and offsets.
//
// The gain cell and the gains vector are shared with the node that made the
// provider, so that a change of the node's gain reaches data already playing
// at its next read. Each gain is an atomic double written and read whole; a
// read takes its gain once, so one read never mixes two gains.

#include "SoundFile/SoundData.h"

#include <atomic>
#include <memory>
#include <vector>

namespace PN {

using SharedGain = std::shared_ptr<std::atomic<double>>;
// Entry section × channel count + channel.
using SharedGains = std::shared_ptr<std::vector<std::atomic<double>>>;
using SharedOffsets = std::shared_ptr<const std::vector<float>>;

SharedGain MakeSharedGain(double gain);
SharedGains MakeSharedGains(const std::vector<double>& gains);

// The section of `pos` among the sections that `delimiters` (ascending) start:
// section k is [delimiters[k-1], delimiters[k]), the first starting at 0 and the
// last ending at `fc`. A position on a delimiter belongs to the section that
// starts there. A position outside [0, fc) is reported and still placed.
void FindSection(const std::vector<SampleTime>& delimiters, SampleTime pos, SampleTime fc, int& section,
                 SampleTime& begin, SampleTime& end);

class SoundAmplifier : public SoundData {
public:
    // One gain for everything, no offsets.
    SoundAmplifier(SoundDataPtr source, SharedGain gain);
    // One gain, and an offset per channel.
    SoundAmplifier(SoundDataPtr source, SharedGain gain, SharedOffsets offsets);
    // Per section and channel: offsets and gains hold channel count × (delimiters + 1)
    // entries. Throws std::invalid_argument when they do not, or when the
    // delimiters are not ascending.
    SoundAmplifier(SoundDataPtr source, SharedOffsets offsets, SharedGains gains, std::vector<SampleTime> delimiters);
    SoundAmplifier(SoundDataPtr source, double gain);
    SoundAmplifier(SoundDataPtr source, double gain, const std::vector<float>& offsets);
    ~SoundAmplifier() override;

protected:
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    void CheckSizes() const;

    SoundDataPtr source_;
    SharedGain gain_; // when set, it wins over gains_
    SharedOffsets offsets_;
    SharedGains gains_;
    std::vector<SampleTime> delimiters_;
};

} // namespace PN
