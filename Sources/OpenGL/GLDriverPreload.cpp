#include "OpenGL/GLDriverPreload.h"

#include "Platform/RuntimeLibrary/RuntimeLibrary.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace PN {
namespace {

// Mesa's gallium drivers are one file under many names (swrast, iris,
// radeonsi ... are hard links of it), so loading it under one name serves
// whichever the X server makes GLX pick: the loader knows the file again.
#ifdef PN_MESA_DRIVER_FOLDER
constexpr const char* kMesaDriver = PN_MESA_DRIVER_FOLDER "/swrast_dri.so";
#else
constexpr const char* kMesaDriver = nullptr;
#endif

bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

bool DriverIsMesas()
{
    if (!kMesaDriver || Set("LIBGL_DRIVERS_PATH") || Set("LIBGL_DRIVERS_DIR"))
        return false;
    const char* vendor = std::getenv("__GLX_VENDOR_LIBRARY_NAME");
    if (vendor && *vendor && std::strcmp(vendor, "mesa") != 0)
        return false;
    struct stat st;
    // The proprietary NVIDIA driver brings a GLX of its own.
    if (stat("/proc/driver/nvidia", &st) == 0)
        return false;
    return stat(kMesaDriver, &st) == 0;
}

} // namespace

void StartLoadingGLDriver()
{
    // Loaded as GLX would load it, it would gain nothing.
    const int binding = SelfFirstBinding();
    if (!binding || !DriverIsMesas())
        return;
    // The driver and its compiler hold some 20,000 symbol references: looked
    // up through the program's libraries first, as GLX's own load does, they
    // cost 100-140 ms; bound within the driver's own libraries first, 30-50
    // ms, off the main thread. GLX's later load of the same file finds it
    // loaded (and makes it global, as it asks).
    std::thread([binding] { dlopen(kMesaDriver, RTLD_NOW | RTLD_LOCAL | binding); }).detach();
}

} // namespace PN
