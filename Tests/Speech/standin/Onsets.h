#pragma once
// Where bursts of sound begin, for the stand-in libraries' "onsets" scripts
// and for the tests that check the words' places against a recording: a
// burst begins at the first sample whose magnitude is above the threshold
// after at least `quiet` samples at or below it (the input's start counts as
// quiet when `quietBefore` is set).

#include <cmath>
#include <cstdint>
#include <vector>

namespace PNStandIn {

class OnsetFinder {
public:
    OnsetFinder(float threshold, int64_t quiet, bool quietBefore)
        : threshold_(threshold), quiet_(quiet), run_(quietBefore ? quiet : 0)
    {
    }

    // Appends the positions (counted from the first sample fed) of the bursts
    // that begin within these samples.
    void Feed(const float* samples, int64_t count, std::vector<int64_t>& onsets)
    {
        for (int64_t i = 0; i < count; ++i, ++position_) {
            if (std::fabs(samples[i]) > threshold_) {
                if (run_ >= quiet_)
                    onsets.push_back(position_);
                run_ = 0;
            } else {
                ++run_;
            }
        }
    }

private:
    float threshold_;
    int64_t quiet_;
    int64_t run_;
    int64_t position_ = 0;
};

} // namespace PNStandIn
