/*
 * Saves a Range as a two-element array, reads it back and prints it; reading checks the element
 * count first, so a wrong count throws with the range unchanged.
 */
#include "Utils/Range.h"

#include "Utils/Serial.h"

#include <ostream>
#include <stdexcept>
#include <string>

namespace PN {

void ToValue(Serial::MyValue v, const Range& range)
{
    v.SetArraySize(2);
    v.Element(0).Set(range.begin);
    v.Element(1).Set(range.end);
}

void FromValue(Serial::MyConstValue v, Range& range)
{
    if (v.Size() != 2)
        throw std::runtime_error("a range needs two integers, not " + std::to_string(v.Size()));
    v.Element(0).Get(range.begin);
    v.Element(1).Get(range.end);
}

std::ostream& operator<<(std::ostream& out, const Range& range)
{
    // Begin 5 and end 10 print as (5-10).
    return out << "(" << range.begin << "-" << range.end << ")";
}

} // namespace PN
