#pragma once
// Rectangles as a failed comparison shows them. In wx's namespace, the global
// one: GoogleTest's printer finds an operator by its argument's namespace
// only, never in a test file's anonymous namespace.

#include <wx/gdicmn.h>

#include <ostream>

inline std::ostream& operator<<(std::ostream& out, const wxRect& r)
{
    return out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
