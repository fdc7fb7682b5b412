#pragma once
// Onsets of sounds (attacks, clicks, drum hits) in sample data. A 256-frame
// window slides over every channel in steps of 128 frames; 11 windowed complex
// band-pass filters measure the energy of each band; each band follows a
// decaying peak level, and an onset opens when the bands rise well above their
// recent peaks. An onset is recorded, at the first frame of the 128-frame block
// where it began, only when its rise summed over the bands is strong enough.
//
//   std::vector<SampleTime> all = PN::ListTransients(data, 1.5f);
//   SampleTime next = PN::NextTransient(data, cursor, 1.5f);

#include "SoundFile/SoundData.h"

#include <vector>

namespace PN {

// All transients of the data, in increasing order.
std::vector<SampleTime> ListTransients(const SoundDataPtr& data, float threshold);

// The first transient strictly after `position`, or `position` when there is
// none. The search starts 1,024 frames earlier so that the levels settle.
SampleTime NextTransient(const SoundDataPtr& data, SampleTime position, float threshold);

// One search. Lives on the caller's stack; the filter kernels are shared by the
// whole process and built once, safely, by whichever search comes first.
class TransientDetector {
public:
    static constexpr int kWindow = 256;
    static constexpr int kHop = 128;
    static constexpr int kBands = 11;

    // Starts at `start` rounded down to a multiple of 128. `data` must not be null.
    TransientDetector(SoundDataPtr data, SampleTime start, float threshold);

    // Reads and analyses one more block; false when the data has no full block left.
    bool Step();
    const std::vector<SampleTime>& Transients() const { return transients_; }

private:
    struct Band {
        float energy = 0;
        float reference = 0; // a peak-holding level that decays when idle
        float onsetBase = 0; // the reference when the onset began
        int age = 0;         // steps since the energy last raised the reference
    };

    bool ReadBlock();
    void EndOnset();

    SoundDataPtr data_;
    int channelCount_;
    SampleTime blockStart_ = 0;
    SampleTime nextRead_ = 0;
    std::vector<float> history_; // kWindow frames per channel, oldest first
    std::vector<Band> bands_;    // kBands per channel
    int fillOffset_ = 0;
    int onsetSteps_ = 0; // 0: no onset open; else the steps since it opened
    float threshold_;
    float releaseThreshold_;
    std::vector<SampleTime> transients_;
};

} // namespace PN
