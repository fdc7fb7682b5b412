#pragma once
// Markers in the scripts: a marker is the pair (position . name); the markers a
// list of those. A marker is also read from the list (position name).

#include "MetaData/Markers.h"
#include "Utils/GuileUtils/SCMFwd.h"

namespace PN {

SCM ToSCM(const Marker& marker);
SCM ToSCM(const Markers& markers);

template <>
struct FromSCMHelper<Marker> {
    static Marker Impl(SCM value, unsigned long position, const char* caller);
};

// Built without numbering (a stable sort by position).
template <>
struct FromSCMHelper<Markers> {
    static Markers Impl(SCM value, unsigned long position, const char* caller);
};

} // namespace PN
