#pragma once
// Loads the system's Mesa GL driver on a thread of its own while the program
// starts, before the first canvas asks GLX for it.

namespace PN {

// Starts the load and returns at once; does nothing where the driver GLX
// will use is not known to be the one loaded (a vendor of its own, a driver
// folder of the user's, preloaded libraries) and in sanitized builds.
void StartLoadingGLDriver();

// Mesa keeps the shaders it compiles in a cache file it maps; on a disk with
// too little room (some 16 MB beyond what HasRoomFor keeps free) the mapping
// faults and the program dies of SIGBUS. There the cache is switched off for this run, unless the
// user set MESA_SHADER_CACHE_DISABLE. Before the driver is loaded.
void KeepShaderCacheOffAFullDisk();

} // namespace PN
