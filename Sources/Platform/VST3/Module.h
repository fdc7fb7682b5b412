#pragma once
// A loaded VST3 module and its class factory.
//
// On Linux a bundle "X.vst3" holds its library at X.vst3/Contents/x86_64-linux/X.so;
// a plain file named X.vst3 is itself the library. Loading calls the module's
// ModuleEntry with the library handle before asking for the factory; the last
// holder's release calls ModuleExit and unloads the library.

#include <memory>
#include <string>
#include <vector>

#include "Platform/VST3/VST3Factory.h"

namespace VST3::Hosting {

// One class of a module's factory, read from its richest class description.
class ClassInfo {
public:
    ClassInfo() = default;
    ClassInfo(const Steinberg::PClassInfo& info);
    ClassInfo(const Steinberg::PClassInfo2& info);
    ClassInfo(const Steinberg::PClassInfoW& info);

    const char* ID() const { return id_; } // sixteen bytes
    std::string IDText() const;
    const std::string& name() const { return name_; }
    const std::string& category() const { return category_; }
    const std::string& vendor() const { return vendor_; }
    const std::string& version() const { return version_; }
    const std::string& sdkVersion() const { return sdkVersion_; }
    const std::string& subCategories() const { return subCategories_; }
    Steinberg::int32 cardinality() const { return cardinality_; }
    Steinberg::uint32 classFlags() const { return classFlags_; }

private:
    char id_[16] = {};
    std::string name_, category_, vendor_, version_, sdkVersion_, subCategories_;
    Steinberg::int32 cardinality_ = 0;
    Steinberg::uint32 classFlags_ = 0;
};

class PluginFactory {
public:
    // Shares the factory (takes a reference of its own).
    explicit PluginFactory(Steinberg::IPluginFactory* factory);

    Steinberg::PFactoryInfo info() const;
    std::vector<ClassInfo> classInfos() const;
    // False when the factory is older than the interface that takes a context.
    bool setHostContext(Steinberg::FUnknown* context) const;
    // A new instance of the class, asked for interface I; empty when refused.
    template <typename I>
    Steinberg::IPtr<I> createInstance(const char* classId) const
    {
        void* obj = nullptr;
        if (factory_->createInstance(classId, I::iid.Data(), &obj) != Steinberg::kResultOk || !obj)
            return {};
        return Steinberg::IPtr<I>::Adopt(static_cast<I*>(obj));
    }
    Steinberg::IPluginFactory* get() const { return factory_.get(); }

private:
    Steinberg::IPtr<Steinberg::IPluginFactory> factory_;
};

class Module {
public:
    using Ptr = std::shared_ptr<Module>;

    // Null with `errorDescription` set when the module cannot be loaded.
    static Ptr create(const std::string& path, std::string& errorDescription);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& getPath() const { return path_; }
    const std::string& getName() const { return name_; }
    const PluginFactory& getFactory() const { return *factory_; }

    // The library a module path names: the bundle's x86_64-linux library, or the path itself.
    static std::string LibraryPath(const std::string& modulePath);

private:
    Module() = default;

    std::string path_;
    std::string name_;
    void* library_ = nullptr;
    std::unique_ptr<PluginFactory> factory_;
};

} // namespace VST3::Hosting
