#include "InterfaceEngine/SincTable.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace PN {

SincTable::SincTable(int lobes, int stepsPerSample) : steps_(stepsPerSample)
{
    const int n = std::max(0, lobes * stepsPerSample);
    taps_.resize(static_cast<size_t>(n));
    // The window rises by a tenth over the first half and falls linearly to
    // zero over the second, which keeps the curve from ringing at the edges.
    const double rise = 0.10000000000000009;
    for (int i = 0; i < n; ++i) {
        const double x = std::numbers::pi * (i + 0.5) / steps_;
        double tap = std::sin(x) / x;
        const double position = static_cast<double>(i) / n;
        tap *= i < n / 2 ? 1.0 + 2.0 * rise * position : 2.2 * (1.0 - position);
        taps_[static_cast<size_t>(i)] = static_cast<float>(tap);
    }
}

const SincTable& SincTable::Shared()
{
    static const SincTable table(11, 200);
    return table;
}

} // namespace PN
