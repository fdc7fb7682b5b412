#include "AudioUnitHost/VSTEffectLoader.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "AudioUnitHost/VST3HostObjects.h"
#include "Platform/VST2/VST2ABI.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"

namespace PN {

std::int32_t currentShellId = 0;

namespace {

// Serialises instantiation, so that setting currentShellId and running the
// entry point that reads it are one step.
std::mutex& LoadEffectMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::mutex vendorMutex;
std::string vendorName = "Peltrane"; // guarded by vendorMutex

// Where a request for a new editor size goes; none where no editor can open.
std::atomic<VSTSizeWindowHandler> sizeWindowHandler{nullptr};

// Writes `text` into a plug-in's buffer of `size` bytes, cut to fit.
void CopyText(const std::string& text, void* ptr, std::size_t size)
{
    if (!ptr)
        return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(ptr, text.data(), n);
    static_cast<char*>(ptr)[n] = '\0';
}

} // namespace

std::string VSTHostVendorName()
{
    std::lock_guard<std::mutex> lock(vendorMutex);
    return vendorName;
}

void SetVSTHostVendorName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(vendorMutex);
    vendorName = name;
}

void SetVSTSizeWindowHandler(VSTSizeWindowHandler handler)
{
    sizeWindowHandler.store(handler);
}

std::string VSTFileStem(const std::string& path)
{
    return PathWithoutExtension(PathFileName(path));
}

AEffect* LoadVSTEffect(const std::string& path, int shellId)
{
    // Never closed: effects and their callbacks may outlive every instance, and
    // the system shares one mapping between loads of the same path.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        PN_LOG_ERROR << "VST lib was not loaded: " << path;
        if (reason)
            PN_LOG_ERROR << reason;
        throw std::runtime_error("Failed loading the VST effect.");
    }
    auto entry = reinterpret_cast<VSTPluginMainProc>(dlsym(library, "VSTPluginMain"));
    if (!entry)
        entry = reinterpret_cast<VSTPluginMainProc>(dlsym(library, "main"));
    if (!entry) {
        PN_LOG_ERROR << "Main entry not found in VST lib: " << path;
        throw std::runtime_error("Failed loading the VST effect.");
    }
    AEffect* effect = nullptr;
    {
        std::lock_guard<std::mutex> lock(LoadEffectMutex());
        __atomic_store_n(&currentShellId, shellId, __ATOMIC_RELAXED);
        effect = entry(&VSTHostCallback);
    }
    if (!effect)
        throw std::runtime_error("LoadVSTEffect instantiate effect error");
    return effect;
}

std::intptr_t VSTHostCallback(AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                              void* ptr, float)
{
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterCurrentId:
        // Read without the lock: the entry point asking runs under it.
        return __atomic_load_n(&currentShellId, __ATOMIC_RELAXED);
    case audioMasterSizeWindow:
        if (const VSTSizeWindowHandler handler = sizeWindowHandler.load())
            handler(effect, index, static_cast<int>(value));
        return 0;
    case audioMasterGetVendorString:
        CopyText(VSTHostVendorName(), ptr, kVstMaxVendorStrLen);
        return 1;
    case audioMasterGetProductString:
        CopyText(VST3HostName(), ptr, kVstMaxProductStrLen);
        return 0;
    case audioMasterGetVendorVersion:
        return 1;
    case audioMasterCanDo:
        return ptr && std::strcmp(static_cast<const char*>(ptr), "shellCategory") == 0 ? 1 : 0;
    default:
        return 0;
    }
}

bool FindVSTShellMembers(const std::string& path, std::string* vendor, std::vector<VSTShellMember>* members)
{
    members->clear();
    AEffect* effect = LoadVSTEffect(path, 0);
    // Wider than the interface's 64 bytes: plug-ins that overrun it write here.
    char text[256] = {};
    if (effect->dispatcher(effect, effGetVendorString, 0, 0, text, 0) != 0)
        *vendor = std::string(text, strnlen(text, sizeof text));
    else
        vendor->clear();
    if (effect->dispatcher(effect, effGetPlugCategory, 0, 0, nullptr, 0) == kPlugCategShell) {
        // The buffer is not cleared between members: a name is what the plug-in
        // left in it.
        while (const VstIntPtr id = effect->dispatcher(effect, effShellGetNextPlugin, 0, 0, text, 0))
            members->push_back({static_cast<int>(id), std::string(text, strnlen(text, sizeof text))});
    } else {
        char name[256] = {};
        if (effect->dispatcher(effect, effGetEffectName, 0, 0, name, 0) != 0)
            members->push_back({0, std::string(name, strnlen(name, sizeof name))});
        else
            members->push_back({0, VSTFileStem(path)});
    }
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0);
    return true;
}

} // namespace PN
