// Opens FFmpeg on the first call of any of its functions and fills the jump
// table (see CMakeLists.txt). Every slot is filled at once, so each later call
// is a single indirect jump.

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

#include "Platform/RuntimeLibrary/RuntimeLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

extern "C" {
__attribute__((visibility("hidden"))) extern void* PNFFmpegSlots[];
__attribute__((visibility("hidden"))) extern const long PNFFmpegSlotCount;
__attribute__((visibility("hidden"))) void* PNFFmpegResolve(long index);
}

namespace PN {
namespace {

#define PN_FFMPEG_TEXT(x) #x
#define PN_FFMPEG_SONAME(name, major) "lib" name ".so." PN_FFMPEG_TEXT(major)

// The libraries of the headers the program was built with.
constexpr const char* kFFmpegLibraries[] = {
    PN_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    PN_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    PN_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    PN_FFMPEG_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
};

constexpr const char* kFFmpegFunctionNames[] = {
#include "FFmpegFunctionNames.inc"
};

// A missing library or function is an installation fault like one the
// dynamic loader finds at start-up, and no call can go on without it.
[[noreturn]] void FFmpegMissing(const std::string& what)
{
    std::fprintf(stderr, "Peltrane: FFmpeg cannot be used: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void OpenFFmpeg()
{
    constexpr size_t count = sizeof kFFmpegFunctionNames / sizeof *kFFmpegFunctionNames;
    if (static_cast<long>(count) != PNFFmpegSlotCount)
        FFmpegMissing("the function table does not match its names");
    void* handles[sizeof kFFmpegLibraries / sizeof *kFFmpegLibraries] = {};
    size_t i = 0;
    for (const char* library : kFFmpegLibraries) {
        // Local: the libraries' names stay out of the program's own lookups;
        // bound within themselves first: 40-55 ms rather than 60-85.
        handles[i] = dlopen(library, RTLD_NOW | RTLD_LOCAL | SelfFirstBinding());
        if (!handles[i]) {
            const char* error = dlerror();
            FFmpegMissing(error ? error : library);
        }
        ++i;
    }
    for (size_t f = 0; f < count; ++f) {
        void* address = nullptr;
        for (void* handle : handles)
            if ((address = dlsym(handle, kFFmpegFunctionNames[f])))
                break;
        if (!address)
            FFmpegMissing(std::string("no function ") + kFFmpegFunctionNames[f]);
        __atomic_store_n(&PNFFmpegSlots[f], address, __ATOMIC_RELEASE);
    }
}

} // namespace
} // namespace PN

void* PNFFmpegResolve(long index)
{
    static std::once_flag opened;
    std::call_once(opened, &PN::OpenFFmpeg);
    return __atomic_load_n(&PNFFmpegSlots[index], __ATOMIC_ACQUIRE);
}
