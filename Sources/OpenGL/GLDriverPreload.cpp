#include "OpenGL/GLDriverPreload.h"

#include "Platform/RuntimeLibrary/RuntimeLibrary.h"
#include "Utils/CacheFolder.h"
#include "Utils/Logging.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>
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

// The folder Mesa puts its shader cache in, as it chooses it.
std::string ShaderCacheFolder()
{
    if (const char* dir = std::getenv("MESA_SHADER_CACHE_DIR"); dir && *dir)
        return dir;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return cache;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.cache";
    return {};
}

} // namespace

void KeepShaderCacheOffAFullDisk()
{
    if (std::getenv("MESA_SHADER_CACHE_DISABLE"))
        return;
    std::string folder = ShaderCacheFolder();
    // Not made yet on a first start: the room is that of the nearest folder there is.
    struct stat st;
    while (!folder.empty() && stat(folder.c_str(), &st) != 0) {
        const size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
    // Its index alone is a mapped file of some 1.3 MB, and the shaders come on top.
    constexpr int64_t kShaderCacheRoom = int64_t(16) << 20;
    if (folder.empty() || HasRoomFor(folder, kShaderCacheRoom))
        return;
    const int code = errno;
    PN_LOG_WARN << "The graphics driver's shader cache is off for this run: " << folder << " has too little room ("
                << std::strerror(code) << ")";
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}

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
