#include "OpenGL/GLDriverPreload.h"

#include "Platform/RuntimeLibrary/RuntimeLibrary.h"
#include "Utils/CacheFolder.h"
#include "Utils/Logging.h"

#include <wx/utils.h>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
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

// The driver's and the display's preparation, for whoever waits on it. Never
// freed: a detached thread may still hold it at exit.
struct Preload {
    std::mutex lock;
    std::condition_variable changed;
    int binding = 0; // how the driver is to be loaded; 0: as GLX loads it
    bool preparing = false; // the thread was started
    bool prepared = false;
};

Preload& ThePreload()
{
    static Preload* const preload = new Preload;
    return *preload;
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
    // The toolkit's display is handed to another thread later on
    // (StartPreparingGLDisplay): Xlib must lock it from its first call on.
    if (!XInitThreads())
        return;
    ThePreload().binding = binding;
}

void StartPreparingGLDisplay()
{
    Preload& preload = ThePreload();
    if (!preload.binding || preload.preparing)
        return;
    const wxDisplayInfo info = wxGetDisplayInfo();
    if (info.type != wxDisplayX11 || !info.dpy)
        return;
    preload.preparing = true;
    // A run that ends before its first canvas does not close the display
    // under the thread; bounded, for an exit from within the thread's own X
    // calls (a lost display ends the process there).
    std::atexit([] {
        Preload& preload = ThePreload();
        std::unique_lock<std::mutex> held(preload.lock);
        preload.changed.wait_for(held, std::chrono::seconds(2), [&] { return preload.prepared; });
    });
    Display* display = static_cast<Display*>(info.dpy);
    std::thread([display, binding = preload.binding] {
        // The driver and its compiler hold some 20,000 symbol references:
        // looked up through the program's libraries first, as GLX's own load
        // does, they cost 100-140 ms; bound within the driver's own libraries
        // first, 30-50 ms. GLX's load below finds it loaded (and makes it
        // global, as it asks). Not from the process's start: the loader's
        // lock is held all along, and the collector's and the toolkit's
        // start wait for it to make their threads.
        dlopen(kMesaDriver, RTLD_NOW | RTLD_LOCAL | binding);
        // GLX sets a display up for GL at its first call there: the vendor
        // library's load, the driver's screen and its configuration files,
        // some 20-40 ms that the first canvas would otherwise spend on the
        // main thread.
        int count = 0;
        if (GLXFBConfig* configs = glXGetFBConfigs(display, DefaultScreen(display), &count))
            XFree(configs);
        Preload& preload = ThePreload();
        std::lock_guard<std::mutex> held(preload.lock);
        preload.prepared = true;
        preload.changed.notify_all();
    }).detach();
}

void AwaitGLDisplayPrepared()
{
    Preload& preload = ThePreload();
    if (!preload.preparing)
        return;
    // GLX sets a display up once; a second thread arriving meanwhile would
    // set it up again beside it and throw its own away.
    std::unique_lock<std::mutex> held(preload.lock);
    preload.changed.wait(held, [&] { return preload.prepared; });
}

} // namespace PN
