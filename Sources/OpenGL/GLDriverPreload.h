#pragma once
// Loads the system's Mesa GL driver on a thread of its own while the program
// starts, and sets GLX up on the toolkit's display there, before the first
// canvas asks GLX for it.

namespace PN {

// Before the toolkit's first call to X: decides on the load, which
// StartPreparingGLDisplay starts. Nothing is loaded where the driver GLX will
// use is not known to be the one loaded (a vendor of its own, a driver folder
// of the user's, preloaded libraries) and in sanitized builds.
void StartLoadingGLDriver();

// Once the toolkit has opened its display, and only where the driver is being
// preloaded: sets GLX up on that display on a thread of its own. The first
// canvas waits for it (AwaitGLDisplayPrepared) before it asks GLX anything.
void StartPreparingGLDisplay();
void AwaitGLDisplayPrepared();

// Mesa keeps the shaders it compiles in a cache file it maps; on a disk with
// too little room (some 16 MB beyond what HasRoomFor keeps free) the mapping
// faults and the program dies of SIGBUS. There the cache is switched off for this run, unless the
// user set MESA_SHADER_CACHE_DISABLE. Before the driver is loaded.
void KeepShaderCacheOffAFullDisk();

} // namespace PN
