/*
 * Declares how plug-in parts talk to each other by way of the host. A part asks `IHostApplication`
 * for an `IMessage`, names it, fills its attribute list and passes it to `notify` on the
 * `IConnectionPoint` of its peer, which reads the values back by the same ids and types.
 */
#pragma once
// What the host offers its plug-ins: the host application object, and the
// messages and attribute lists plug-in parts exchange through it.

#include "Platform/VST3/VST3Base.h"

namespace Steinberg::Vst {

using AttrID = const char*;

class IAttributeList : public FUnknown {
public:
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // `sizeInBytes` is the size of the caller's buffer in bytes.
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Hands out a pointer and a size instead of filling a buffer as `getString` does, so the
    // caller must copy data it wants to keep beyond the list's life.
    virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

class IConnectionPoint : public FUnknown {
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(String128 name) = 0;
    // The ids are not const here, unlike in the plug-in factory, so a constant `InterfaceId` has
    // to be copied into a writable sixteen-byte array first.
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

} // namespace Steinberg::Vst
