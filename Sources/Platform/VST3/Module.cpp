/*
 * Turns a path on disk into a loaded plug-in library and copies its factory's class descriptions
 * into owned UTF-8 strings. `Module::create` resolves the library path, opens it, runs its entry
 * function, then fetches the factory and wraps it; a failing step undoes those before it and
 * reports through `errorDescription`. Descriptions arrive in fixed-size character arrays and pass
 * through `FixedText` into `ClassInfo`. The factory's code lives in the library, so the module's
 * reference must go before the library is unloaded, the order the destructor keeps.
 */
#include "Platform/VST3/Module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include "Platform/VST3/ClassIdText.h"

namespace VST3::Hosting {

namespace {

template <size_t N>
std::string FixedText(const char (&text)[N])
{
    // The field need not end in a zero: text that fills all N bytes is taken whole, where building
    // the string from the pointer alone would read past the array.
    return std::string(text, strnlen(text, N));
}

template <size_t N>
std::string FixedText(const char16_t (&text)[N])
{
    size_t length = 0;
    while (length < N && text[length])
        ++length;
    std::string out;
    // UTF-16 to UTF-8 by hand: unpaired surrogates become U+FFFD.
    for (size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        // Joins a surrogate pair and skips its second half: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, written below as F0 9F 98 80. A high half in the last position has no
        // partner, so the bounds test sends it to the replacement branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string LastComponent(const std::string& path)
{
    std::string trimmed = path;
    // Trailing slashes would leave an empty last component; the size test keeps a lone "/" from
    // being trimmed to nothing.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string WithoutExtension(const std::string& name)
{
    // The last dot decides, so "My.Synth.vst3" gives "My.Synth".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

// This description carries no vendor, versions, subcategories or flags, so those members keep
// their empty and zero defaults.
ClassInfo::ClassInfo(const Steinberg::PClassInfo& info)
    : name_(FixedText(info.name)), category_(FixedText(info.category)), cardinality_(info.cardinality)
{
    std::memcpy(id_, info.cid, 16);
}

ClassInfo::ClassInfo(const Steinberg::PClassInfo2& info)
    : name_(FixedText(info.name)), category_(FixedText(info.category)), vendor_(FixedText(info.vendor)),
      version_(FixedText(info.version)), sdkVersion_(FixedText(info.sdkVersion)),
      subCategories_(FixedText(info.subCategories)), cardinality_(info.cardinality), classFlags_(info.classFlags)
{
    std::memcpy(id_, info.cid, 16);
}

ClassInfo::ClassInfo(const Steinberg::PClassInfoW& info)
    : name_(FixedText(info.name)), category_(FixedText(info.category)), vendor_(FixedText(info.vendor)),
      version_(FixedText(info.version)), sdkVersion_(FixedText(info.sdkVersion)),
      subCategories_(FixedText(info.subCategories)), cardinality_(info.cardinality), classFlags_(info.classFlags)
{
    std::memcpy(id_, info.cid, 16);
}

std::string ClassInfo::IDText() const
{
    return ClassIdText(id_);
}

PluginFactory::PluginFactory(Steinberg::IPluginFactory* factory) : factory_(factory) {}

Steinberg::PFactoryInfo PluginFactory::info() const
{
    Steinberg::PFactoryInfo info{};
    factory_->getFactoryInfo(&info);
    return info;
}

std::vector<ClassInfo> PluginFactory::classInfos() const
{
    using namespace Steinberg;
    const auto factory2 = QueryInterface<IPluginFactory2>(factory_.get());
    const auto factory3 = QueryInterface<IPluginFactory3>(factory_.get());
    std::vector<ClassInfo> classes;
    const int32 count = factory_->countClasses();
    // The form is chosen per class: a refused Unicode description falls through to the second
    // form, then to the plain one. A class refused in every form is left out, so a position in the
    // result need not equal the factory's index.
    for (int32 i = 0; i < count; ++i) {
        if (factory3) {
            PClassInfoW info{};
            if (factory3->getClassInfoUnicode(i, &info) == kResultOk) {
                classes.emplace_back(info);
                continue;
            }
        }
        if (factory2) {
            PClassInfo2 info{};
            if (factory2->getClassInfo2(i, &info) == kResultOk) {
                classes.emplace_back(info);
                continue;
            }
        }
        PClassInfo info{};
        if (factory_->getClassInfo(i, &info) == kResultOk)
            classes.emplace_back(info);
    }
    return classes;
}

bool PluginFactory::setHostContext(Steinberg::FUnknown* context) const
{
    const auto factory3 = Steinberg::QueryInterface<Steinberg::IPluginFactory3>(factory_.get());
    return factory3 && factory3->setHostContext(context) == Steinberg::kResultOk;
}

std::string Module::LibraryPath(const std::string& modulePath)
{
    struct stat status;
    if (stat(modulePath.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::string bundle = modulePath;
        while (bundle.size() > 1 && bundle.back() == '/')
            bundle.pop_back();
        // A directory "/p/Synth.vst3/" becomes "/p/Synth.vst3/Contents/x86_64-linux/Synth.so".
        // Whether that library exists is not checked here; `dlopen` reports it.
        return bundle + "/Contents/x86_64-linux/" + WithoutExtension(LastComponent(bundle)) + ".so";
    }
    return modulePath;
}

Module::Ptr Module::create(const std::string& path, std::string& errorDescription)
{
    const std::string library = LibraryPath(path);
    // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps
    // one plug-in's symbols from satisfying another's.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        errorDescription = error ? error : "dlopen failed for " + library;
        return nullptr;
    }
    auto entry = reinterpret_cast<ModuleEntryProc>(dlsym(handle, "ModuleEntry"));
    if (!entry) {
        dlclose(handle);
        errorDescription = "The library does not export ModuleEntry";
        return nullptr;
    }
    if (!entry(handle)) {
        dlclose(handle);
        errorDescription = "ModuleEntry of the library failed";
        return nullptr;
    }
    auto exitProc = reinterpret_cast<ModuleExitProc>(dlsym(handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(dlsym(handle, "GetPluginFactory"));
    Steinberg::IPluginFactory* factory = getFactory ? getFactory() : nullptr;
    // The entry function has succeeded by now, so this path owes the library its exit call, unlike
    // the failures above.
    if (!factory) {
        if (exitProc)
            exitProc();
        dlclose(handle);
        errorDescription = getFactory ? "GetPluginFactory returned no factory"
                                      : "The library does not export GetPluginFactory";
        return nullptr;
    }
    // The constructor is private, which rules out `make_shared`.
    Ptr module(new Module);
    module->path_ = path;
    module->name_ = WithoutExtension(LastComponent(path));
    module->library_ = handle;
    // GetPluginFactory hands over a reference: the wrapper shares it, so drop ours.
    module->factory_ = std::make_unique<PluginFactory>(factory);
    factory->release();
    return module;
}

Module::~Module()
{
    // Releasing the factory runs code inside the library, so it comes before both the exit call
    // and `dlclose`.
    factory_.reset();
    if (library_) {
        if (auto exitProc = reinterpret_cast<ModuleExitProc>(dlsym(library_, "ModuleExit")))
            exitProc();
        dlclose(library_);
    }
}

} // namespace VST3::Hosting
