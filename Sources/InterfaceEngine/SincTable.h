#pragma once
// Windowed sinc taps for drawing a smooth curve through samples when the view
// shows more than one pixel per frame: tap i is the sinc at (i + 0.5) / steps
// samples, so `lobes` × `steps` taps reach `lobes` samples out.

#include <cstddef>
#include <vector>

namespace PN {

class SincTable {
public:
    SincTable(int lobes, int stepsPerSample);

    int Size() const { return static_cast<int>(taps_.size()); }
    double StepsPerSample() const { return steps_; }
    float operator[](int i) const { return taps_[static_cast<std::size_t>(i)]; }
    const std::vector<float>& Taps() const { return taps_; }

    // The process-wide table of the wave painters: 11 lobes of 200 steps.
    static const SincTable& Shared();

private:
    double steps_;
    std::vector<float> taps_;
};

} // namespace PN
