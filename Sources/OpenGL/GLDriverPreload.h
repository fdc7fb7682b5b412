#pragma once
// Loads the system's Mesa GL driver on a thread of its own while the program
// starts, before the first canvas asks GLX for it.

namespace PN {

// Starts the load and returns at once; does nothing where the driver GLX
// will use is not known to be the one loaded (a vendor of its own, a driver
// folder of the user's, preloaded libraries) and in sanitized builds.
void StartLoadingGLDriver();

} // namespace PN
