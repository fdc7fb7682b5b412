/*
 * Declares how a host lists and creates the classes in a plug-in library: it looks up the exported
 * functions, gets an `IPluginFactory`, and queries that for the newer interfaces with richer
 * descriptions. The description structures are plain fixed-size memory written across the library
 * boundary, so their layout must not change.
 */
#pragma once
// The plug-in factory every VST3 module exports, and its class descriptions.

#include "Platform/VST3/VST3Base.h"

namespace Steinberg {

struct PFactoryInfo {
    enum { kNoFlags = 0, kClassesDiscardable = 1 << 0, kLicenseCheck = 1 << 1, kComponentNonDiscardable = 1 << 3,
           kUnicode = 1 << 4 };
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

struct PClassInfo {
    enum { kManyInstances = 0x7FFFFFFF };
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

// Begins with the same fields as `PClassInfo`, 116 bytes, and grows to 440.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

// Name, vendor and versions are UTF-16 here, while category and subcategories stay single-byte,
// giving 696 bytes. It cannot be read as a `PClassInfo2`.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // Both ids are typed as strings but hold sixteen raw bytes that may include zeros, so string
    // functions must not touch them.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

class IPluginFactory2 : public IPluginFactory {
public:
    // Derivation appends this after the seven inherited methods, leaving their vtable slots
    // unchanged for older callers.
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

// The category of audio effect and instrument components.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";

} // namespace Steinberg

// What a module's shared library exports.
extern "C" {
using GetFactoryProc = Steinberg::IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void* libraryHandle);
using ModuleExitProc = bool (*)();
}
