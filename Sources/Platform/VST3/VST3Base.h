#pragma once
// The VST3 plug-in ABI as it is on Linux: interfaces are classes of pure virtual
// methods in the interface's order, with no virtual destructor (one would add two
// vtable slots and shift every method after it); calls use the platform's
// ordinary C++ convention; result codes are the non-COM values; identifiers are
// sixteen bytes that read as four big-endian 32-bit words.

#include <cstdint>
#include <cstring>
#include <utility>

namespace Steinberg {

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TBool = uint8;
using tresult = int32;
using char8 = char;
using char16 = char16_t;
using FIDString = const char8*;
using TSize = int64;

// wchar_t is 32 bits here; plug-ins exchange UTF-16.
using String128 = char16[128];
using TChar = char16;

enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = kResultOk,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// Interface and class identifiers travel as a pointer to sixteen bytes.
using TUID = char[16];

// An identifier made of four 32-bit words, each stored most significant byte
// first, which is the byte order the Linux ABI uses for every id.
struct InterfaceId {
    uint8 bytes[16];

    static constexpr InterfaceId FromWords(uint32 a, uint32 b, uint32 c, uint32 d)
    {
        InterfaceId id{};
        const uint32 words[4] = {a, b, c, d};
        for (int w = 0; w < 4; ++w)
            for (int k = 0; k < 4; ++k)
                id.bytes[w * 4 + k] = static_cast<uint8>(words[w] >> (24 - 8 * k));
        return id;
    }
    const char* Data() const { return reinterpret_cast<const char*>(bytes); }
    bool Matches(const char* other) const { return other && std::memcmp(bytes, other, 16) == 0; }
};

// Whether two sixteen-byte ids are the same.
inline bool SameId(const char* a, const char* b)
{
    return a && b && std::memcmp(a, b, 16) == 0;
}

class FUnknown {
public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

class IPluginBase : public FUnknown {
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

class IBStream : public FUnknown {
public:
    enum IStreamSeekMode { kIBSeekSet = 0, kIBSeekCur, kIBSeekEnd };
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

// queryInterface of an object that offers FUnknown and one interface: a
// reference for the caller and kResultOk, or null and `refusal`.
template <typename Interface, typename Self>
tresult QueryOwnInterface(Self* self, const TUID iid, void** obj, tresult refusal = kNoInterface)
{
    if (FUnknown::iid.Matches(iid) || Interface::iid.Matches(iid)) {
        self->addRef();
        *obj = static_cast<Interface*>(self);
        return kResultOk;
    }
    *obj = nullptr;
    return refusal;
}

// A counted reference: adopts or shares an interface pointer and releases it.
template <typename I>
class IPtr {
public:
    IPtr() = default;
    // Shares: takes a reference of its own.
    explicit IPtr(I* p) : p_(p) { if (p_) p_->addRef(); }
    IPtr(const IPtr& other) : IPtr(other.p_) {}
    IPtr(IPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    IPtr& operator=(IPtr other) noexcept { std::swap(p_, other.p_); return *this; }
    ~IPtr() { reset(); }
    // Takes over a reference the caller already holds (a createInstance or
    // queryInterface result).
    static IPtr Adopt(I* p) { IPtr r; r.p_ = p; return r; }
    void reset() { if (p_) { I* p = p_; p_ = nullptr; p->release(); } }
    // Hands the reference over to the caller.
    I* Detach() { I* p = p_; p_ = nullptr; return p; }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    I* p_ = nullptr;
};

// Queries `object` for interface I; empty when it is not offered.
template <typename I>
IPtr<I> QueryInterface(FUnknown* object)
{
    void* out = nullptr;
    if (!object || object->queryInterface(I::iid.Data(), &out) != kResultOk || !out)
        return {};
    return IPtr<I>::Adopt(static_cast<I*>(out));
}

} // namespace Steinberg
