/*
 * Declares two reference-counted objects whose count starts at one, the reference of whoever made
 * them with new. From then on addRef and release alone decide how long they live. A message owns
 * at most one attribute list, which can outlive it if someone else holds a reference.
 */
#pragma once
// The message and attribute-list objects a host makes for its plug-ins
// (IHostApplication::createInstance), through which a plug-in's component and
// controller talk to each other.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "Platform/VST3/VST3Host.h"

namespace Steinberg::Vst {

class HostAttributeList final : public IAttributeList {
public:
    HostAttributeList() = default;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    tresult setInt(AttrID id, int64 value) override;
    tresult getInt(AttrID id, int64& value) override;
    tresult setFloat(AttrID id, double value) override;
    tresult getFloat(AttrID id, double& value) override;
    tresult setString(AttrID id, const TChar* string) override;
    tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) override;
    tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) override;
    tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override;

private:
    // Private, so that neither a local variable nor an outside delete compiles; release is the way
    // to end the object.
    ~HostAttributeList() = default;
    // Raw bytes, zeros included. A type of its own in the variant, so getString does not match it.
    struct Binary {
        std::string bytes;
    };
    using Value = std::variant<int64, double, std::u16string, Binary>;

    // Atomic because references may be taken and dropped on different threads without the mutex.
    std::atomic<uint32> refCount_{1};
    std::mutex mutex_; // guards values_
    // Keyed by a copy of the id's text: comparing the bare pointers would tell equal ids at
    // different addresses apart.
    std::map<std::string, Value> values_;
};

class HostMessage final : public IMessage {
public:
    HostMessage() = default;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    FIDString getMessageID() override;
    void setMessageID(FIDString id) override;
    IAttributeList* getAttributes() override;

private:
    ~HostMessage();

    std::atomic<uint32> refCount_{1};
    std::string id_;
    // False until a non-null id is set, and again after setMessageID(nullptr).
    bool hasId_ = false;
    HostAttributeList* attributes_ = nullptr; // made on first request, one reference held
};

} // namespace Steinberg::Vst
