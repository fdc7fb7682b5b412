// The window object (libPeltraneWindow.so, beside the program) is opened on
// the first call of any of its functions that the program makes: a script or
// batch run that shows nothing never loads the toolkit and its libraries.
// Every call goes through a jump of WindowJumps.S; the first fills them all.
#include "Program/WindowObject.h"

#include "Corvel/BootModules.h"
#include "MetaData/ImageSCM.h"
#include "SchemeFunctions/EngineLookup.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/PlatformUtils.h"
#include "WinInterface/DocumentRegistry.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#define PN_WINDOW_PROCEDURE(index, name, required, optional, rest, getter, setter) \
    __attribute__((visibility("hidden"))) void pn_window_procedure_##index();
extern "C" {
__attribute__((visibility("hidden"))) extern void* PNWindowSlots[];
__attribute__((visibility("hidden"))) extern const long PNWindowSlotCount;
__attribute__((visibility("hidden"))) void* PNWindowResolve(long index);
__attribute__((visibility("hidden"))) extern void* PNWindowProcedureSlots[];
__attribute__((visibility("hidden"))) void* PNWindowProcedureResolve(long index);
#include "WindowProcedures.inc"
}
#undef PN_WINDOW_PROCEDURE

namespace {

constexpr const char* kFunctionNames[] = {
#include "WindowFunctionNames.inc"
    nullptr,
};

#define PN_WINDOW_PROCEDURE(index, name, required, optional, rest, getter, setter) \
    {name, reinterpret_cast<void*>(&pn_window_procedure_##index), required, optional, rest, getter, setter},
const PN::SchemeProcedure kProcedures[] = {
#include "WindowProcedures.inc"
};
#undef PN_WINDOW_PROCEDURE

constexpr size_t kProcedureCount = sizeof kProcedures / sizeof *kProcedures;

std::atomic<bool> gOpened{false};
std::once_flag gOpening;
// Each procedure slot's first call, as the jumps start (DefineWindowObjectEntries,
// before any call): a slot still holding it after the open has no body.
void* gFirstCalls[kProcedureCount];

// A missing or broken window object is an installation fault like one the
// dynamic loader finds at start-up, and no call can go on without it. The
// run ends as the loader ends one, with the reason: no crash report, no core.
[[noreturn]] void Missing(const std::string& what)
{
    std::fprintf(stderr, "Peltrane: the window cannot be opened: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(127);
}

void Open()
{
    constexpr long count = static_cast<long>(sizeof kFunctionNames / sizeof *kFunctionNames) - 1;
    if (count != PNWindowSlotCount)
        Missing("the function table does not match its names");
    const std::string folder = PN::ProgramDirectory();
    if (folder.empty())
        Missing("the program's own folder is unknown");
    const std::string path = folder + "/libPeltraneWindow.so";
    // Global: the toolkit's libraries and what they load later find one
    // another as in a start that linked them.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* error = dlerror();
        Missing(error ? error : path);
    }
    // The window's code keeps Scheme values in its static data.
    PN::ScanObjectAlso(handle);
    for (long f = 0; f < count; ++f) {
        void* address = dlsym(handle, kFunctionNames[f]);
        if (!address)
            Missing(std::string("no function ") + kFunctionNames[f] + " in " + path);
        __atomic_store_n(&PNWindowSlots[f], address, __ATOMIC_RELEASE);
    }
    auto opened = reinterpret_cast<void (*)()>(dlsym(handle, "PeltraneWindowOpened"));
    if (!opened)
        Missing("no entry in " + path);
    opened();
    gOpened.store(true, std::memory_order_release);
}

// No window exists before the object is open, so neither does its document.
PN::WaveViewEngine* CurrentEngineOfAnyWindow()
{
    return PN::WindowObjectOpened() ? PN::CurrentEngine() : nullptr;
}

PN::WaveViewEngine* EngineOfAnyWindow(int number)
{
    return PN::WindowObjectOpened() ? PN::EngineForDocument(number) : nullptr;
}

} // namespace

void* PNWindowResolve(long index)
{
    std::call_once(gOpening, &Open);
    return __atomic_load_n(&PNWindowSlots[index], __ATOMIC_ACQUIRE);
}

void* PNWindowProcedureResolve(long index)
{
    std::call_once(gOpening, &Open);
    void* const body = __atomic_load_n(&PNWindowProcedureSlots[index], __ATOMIC_ACQUIRE);
    if (body == gFirstCalls[index])
        Missing(std::string("the procedure ") + kProcedures[index].name + " has no body in the window object");
    return body;
}

namespace PN {

void LeaveWindowObjectApart()
{
    LeaveWindowProceduresOut();
}

void DefineWindowObjectEntries()
{
    for (size_t i = 0; i < kProcedureCount; ++i)
        gFirstCalls[i] = PNWindowProcedureSlots[i];
    AddLazySchemeProcedures(kProcedures, PNWindowProcedureSlots);
    SetDocumentEngineLookup(&CurrentEngineOfAnyWindow, &EngineOfAnyWindow);
    // The scripts' image objects are the window's: the first image to or
    // from a script opens it, and its own conversions take over.
    ImageSCMStore store;
    store.toScheme = [](const Image& image) {
        OpenWindowObject();
        return ToSCM(image);
    };
    store.fromScheme = [](SCM value, unsigned long position, const char* caller) {
        OpenWindowObject();
        return FromSCM<Image>(value, position, caller);
    };
    SetImageSCMStore(std::move(store));
}

bool WindowObjectOpened()
{
    return gOpened.load(std::memory_order_acquire);
}

void OpenWindowObject()
{
    std::call_once(gOpening, &Open);
}

} // namespace PN
