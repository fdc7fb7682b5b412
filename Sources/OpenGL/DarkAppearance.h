#pragma once
// Whether the system shows dark colours: set by the shell when the appearance
// changes, read by every view that has light and dark colours.

#include "Utils/TrackableValue.h"

namespace PN {

// Process-wide; false until the shell says otherwise.
TrackableValue<bool>& DarkAppearance();

} // namespace PN
