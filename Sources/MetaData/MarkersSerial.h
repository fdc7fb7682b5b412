#pragma once
// Markers in saved edit nodes: a marker is the array [position, name]; the
// markers an array of those in list order.

#include "MetaData/Markers.h"
#include "Utils/Serial.h"

namespace PN {

void ToValue(Serial::MyValue v, const Marker& marker);
void ToValue(Serial::MyValue v, const Markers& markers);
// A saved marker that is not an array of two reports "a.size() == 2"; with
// fewer elements it is refused (std::runtime_error), with more the first two
// are read.
void FromValue(Serial::MyConstValue v, Marker& marker);
// Read in order, then stable-sorted by position without numbering.
void FromValue(Serial::MyConstValue v, Markers& markers);

} // namespace PN
