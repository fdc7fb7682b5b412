#pragma once
// Half-open ranges [begin, end) of frame positions and the like.

#include <cstdint>
#include <iosfwd>

namespace PN {

// A signed count of sample frames: every position and length in the audio
// interfaces is one.
using SampleTime = std::int64_t;

template <typename T>
struct RangeT {
    T begin{};
    T end{};

    constexpr bool Empty() const { return end <= begin; }
    constexpr T Length() const { return end - begin; }
    friend constexpr bool operator==(const RangeT&, const RangeT&) = default;
};

using Range = RangeT<SampleTime>;

namespace Serial {
class MyValue;
class MyConstValue;
} // namespace Serial

// Saved as an array of exactly two signed integers, begin then end.
void ToValue(Serial::MyValue v, const Range& range);
void FromValue(Serial::MyConstValue v, Range& range);

std::ostream& operator<<(std::ostream& out, const Range& range);

} // namespace PN
