#pragma once
// A growable byte stream in memory that plug-ins write their state into and
// read it back from.

#include <atomic>
#include <string>

#include "Platform/VST3/VST3Base.h"

namespace Steinberg {

class MemoryStream final : public IBStream {
public:
    MemoryStream() = default;
    // A stream over a copy of `bytes`, positioned at its start.
    MemoryStream(const void* bytes, TSize size);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;

    const char* getData() const { return bytes_.data(); }
    TSize getSize() const { return static_cast<TSize>(bytes_.size()); }
    const std::string& Bytes() const { return bytes_; }

private:
    // Held through its reference count; `release` deletes it.
    ~MemoryStream() = default;

    std::atomic<uint32> refCount_{1};
    std::string bytes_;
    TSize position_ = 0;
};

} // namespace Steinberg
