/*
 * Interpolates output samples from a buffered stretch of input, with indexes counted over the
 * whole stream and turned into buffer offsets by subtracting the samples already dropped.
 */
#include "Speech/LinearResampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace PN {

void LinearResampler::Process(std::vector<float>& out)
{
    for (;;) {
        const double at = double(produced_) * step;
        const double whole = std::floor(at);
        const uint64_t index = uint64_t(whole);
        // Both neighbours must be buffered. Testing `index < dropped_` first keeps the unsigned
        // subtraction from wrapping.
        if (index < dropped_ || index - dropped_ + 1 >= input.size())
            break;
        const size_t i = size_t(index - dropped_);
        const double f = at - whole;
        out.push_back(float(1 - f) * input[i] + float(f) * input[i + 1]);
        ++produced_;
    }
    // Keep from the sample the next output starts at.
    const uint64_t next = uint64_t(std::floor(double(produced_) * step));
    if (next > dropped_) {
        // With step 3 and 2 samples buffered, the next output lies at 3: both samples go, and
        // `position` becomes 1, inside input yet to come.
        const size_t k = size_t(std::min<uint64_t>(next - dropped_, input.size()));
        input.erase(input.begin(), input.begin() + std::ptrdiff_t(k));
        dropped_ += k;
    }
    position = double(produced_) * step - double(dropped_);
}

void LinearResampler::Flush(std::vector<float>& out)
{
    if (!input.empty()) {
        input.push_back(input.back());
        Process(out);
    }
    input.clear();
    position = 0;
    produced_ = 0;
    dropped_ = 0;
}

} // namespace PN
