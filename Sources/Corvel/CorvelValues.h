#pragma once
// The geometry and colour values the scripts pass to and get from the views
// and windows. Geometry is in device-independent pixels (DIPs); whether a
// rect's origin is its top-left or bottom-left corner is the business of the
// procedure that takes or returns it.

#include <cstdint>
#include <ostream>

namespace PN {

struct point {
    int32_t x = 0;
    int32_t y = 0;
    point() = default;
    point(int32_t x, int32_t y) : x(x), y(y) {}
};

struct size {
    int32_t width = 0;
    int32_t height = 0;
    size() = default;
    size(int32_t width, int32_t height) : width(width), height(height) {}
};

struct rect {
    point origin;
    PN::size size;
    rect() = default;
    rect(int32_t x, int32_t y, int32_t width, int32_t height) : origin(x, y), size(width, height) {}
    rect(const point& origin, const PN::size& size) : origin(origin), size(size) {}
};

// Components nominally 0 to 1; kept as given (device conversions clamp).
struct color {
    float red = 0;
    float green = 0;
    float blue = 0;
    color() = default;
    color(float red, float green, float blue) : red(red), green(green), blue(blue) {}
};

// The smallest rect holding both. An empty rect is not special: a zero-sized
// rect far away still widens the union.
rect RectUnion(const rect& a, const rect& b);

// "(x, y, width, height)"
std::ostream& operator<<(std::ostream& out, const rect& r);

} // namespace PN
