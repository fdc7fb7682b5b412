#include "Corvel/CorvelValues.h"

#include <algorithm>

namespace PN {

rect RectUnion(const rect& a, const rect& b)
{
    // In 64 bits: the far edges of two valid rects may not fit 32.
    const int64_t x = std::min(a.origin.x, b.origin.x);
    const int64_t y = std::min(a.origin.y, b.origin.y);
    const int64_t right = std::max(int64_t(a.origin.x) + a.size.width, int64_t(b.origin.x) + b.size.width);
    const int64_t top = std::max(int64_t(a.origin.y) + a.size.height, int64_t(b.origin.y) + b.size.height);
    return rect(int32_t(x), int32_t(y), int32_t(right - x), int32_t(top - y));
}

std::ostream& operator<<(std::ostream& out, const rect& r)
{
    return out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
}

} // namespace PN
