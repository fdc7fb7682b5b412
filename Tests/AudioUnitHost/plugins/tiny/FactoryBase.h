#pragma once
// What the test modules' factories share: text copying into the interface's
// fixed fields, the class descriptions in their three forms, and the
// factory's fixed answers. A module's factory says how many classes it has,
// what each one is, and makes them.

#include <cstring>
#include <iterator>
#include <type_traits>

#include "Platform/VST3/VST3Factory.h"

namespace PNTestPlugin {

inline void CopyText(char* to, size_t size, const char* from)
{
    std::strncpy(to, from, size - 1);
    to[size - 1] = 0;
}

inline void CopyText(Steinberg::char16* to, size_t size, const char* from)
{
    size_t i = 0;
    for (; from[i] && i + 1 < size; ++i)
        to[i] = static_cast<Steinberg::char16>(from[i]);
    to[i] = 0;
}

struct ClassFacts {
    const Steinberg::InterfaceId* id;
    const char* category;
    const char* name;
    const char* subCategories;
};

class FactoryBase : public Steinberg::IPluginFactory3 {
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using namespace Steinberg;
        if (FUnknown::iid.Matches(iid) || IPluginFactory::iid.Matches(iid) || IPluginFactory2::iid.Matches(iid) ||
            IPluginFactory3::iid.Matches(iid)) {
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // One factory for the module's life.
    Steinberg::uint32 addRef() override { return 1; }
    Steinberg::uint32 release() override { return 1; }

    Steinberg::tresult getFactoryInfo(Steinberg::PFactoryInfo* info) override
    {
        *info = {};
        CopyText(info->vendor, sizeof info->vendor, "Peltrane Tests");
        info->flags = Steinberg::PFactoryInfo::kUnicode;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override
    {
        return Describe(index, info);
    }
    Steinberg::tresult getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override
    {
        return Describe(index, info);
    }
    Steinberg::tresult getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override
    {
        return Describe(index, info);
    }
    Steinberg::tresult setHostContext(Steinberg::FUnknown*) override { return Steinberg::kResultOk; }

protected:
    // The class at `index`, which is below countClasses().
    virtual ClassFacts Facts(Steinberg::int32 index) = 0;

private:
    // Fills the fields each form of class description has.
    template <typename Info>
    Steinberg::tresult Describe(Steinberg::int32 index, Info* info)
    {
        using namespace Steinberg;
        if (index < 0 || index >= countClasses())
            return kInvalidArgument;
        const ClassFacts facts = Facts(index);
        *info = {};
        std::memcpy(info->cid, facts.id->bytes, 16);
        info->cardinality = PClassInfo::kManyInstances;
        CopyText(info->category, sizeof info->category, facts.category);
        CopyText(info->name, std::size(info->name), facts.name);
        if constexpr (!std::is_same_v<Info, PClassInfo>) {
            CopyText(info->subCategories, sizeof info->subCategories, facts.subCategories);
            CopyText(info->vendor, std::size(info->vendor), "Peltrane Tests");
            CopyText(info->version, std::size(info->version), "1.0.0");
            CopyText(info->sdkVersion, std::size(info->sdkVersion), "VST 3.7");
        }
        return kResultOk;
    }
};

} // namespace PNTestPlugin
