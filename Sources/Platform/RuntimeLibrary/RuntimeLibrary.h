#pragma once
// The caching every library opened at run time shares: one table per path,
// kept for the life of the process (the library is never closed, since
// objects and hooks handed out may point into it), and the library of the
// path setting opened once. `Library` is the table type; a loader fills one
// from dlopen/dlsym or says why it cannot.
//
//   const WhisperLibrary* WhisperLibrary::Open(const std::string& path, std::string* reason)
//   { return OpenRuntimeLibrary<WhisperLibrary>(path, reason, Load); }

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace PN {

// The environment variable's value, or `fallback` when it is unset or empty.
inline std::string ConfiguredLibraryPath(const char* setting, const char* fallback)
{
    const char* path = std::getenv(setting);
    return path && *path ? path : fallback;
}

// RTLD_DEEPBIND for a large library of the system's opened late (FFmpeg, the
// GL driver), or 0 where binding it within its own dependencies first would
// change what it calls. Its thousands of symbol references are then looked up
// in its own libraries before the program's 180, not after: tens of
// milliseconds a load. Not with a preloaded library (an allocator the library
// must use too), nor in sanitized builds, whose runtimes refuse it.
inline int SelfFirstBinding()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 0;
#else
    const char* preloaded = std::getenv("LD_PRELOAD");
    return preloaded && *preloaded ? 0 : RTLD_DEEPBIND;
#endif
}

// Opening a path again hands out the same table; a failure is not kept, so a
// later call tries again. Any thread.
template <typename Library>
const Library* OpenRuntimeLibrary(const std::string& path, std::string* reason,
                                  std::unique_ptr<Library> (*load)(const std::string& path, std::string& reason))
{
    // Never destroyed: a worker thread still running while static objects go
    // at exit may be using a table.
    static auto* mutex = new std::mutex;
    static auto* opened = new std::map<std::string, std::unique_ptr<Library>>; // guarded by mutex
    std::lock_guard<std::mutex> lock(*mutex);
    if (auto found = opened->find(path); found != opened->end())
        return found->second.get();
    std::string why;
    std::unique_ptr<Library> library = load(path, why);
    if (!library) {
        if (reason)
            *reason = why;
        return nullptr;
    }
    return ((*opened)[path] = std::move(library)).get();
}

// Library::Open(Library::ConfiguredPath()) on the first call; later calls give
// the same answer (and the same reason). Any thread.
template <typename Library>
const Library* SharedRuntimeLibrary(std::string* reason)
{
    static std::once_flag once;
    static const Library* library = nullptr;
    static auto* why = new std::string; // never destroyed, as the tables above
    std::call_once(once, [] { library = Library::Open(Library::ConfiguredPath(), why); });
    if (!library && reason)
        *reason = *why;
    return library;
}

} // namespace PN
