#pragma once
// Whether the system appearance is dark, as one process-wide value with a
// change signal (main thread).

#include "Utils/TrackableValue.h"

namespace PN {

TrackableValue<bool>& DarkModeValue();

// Reads the system appearance and stores it when it changed (the system's
// colour-change events come several at a time).
void NotifyAppearanceChanged();

// Reads the system appearance, stores and signals it, and follows later
// colour changes through the application object. Once, at start-up.
void InstallAppearanceTracking();

} // namespace PN
