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
// colour changes through the application object. Once, at start-up. Reading
// it loads the toolkit's theme, a sixth of an empty script's run: a script
// run (`deferRead`), which may never show a window, reads it when its event
// loop first runs or when a script asks (IsDarkMode).
void InstallAppearanceTracking(bool deferRead = false);

// The stored appearance, read first when that was deferred.
bool IsDarkMode();

} // namespace PN
