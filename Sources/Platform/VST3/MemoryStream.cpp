/*
 * Keeps a byte stream in memory, with one position that reading, writing and seeking share.
 * Writing grows the buffer as needed, and calls that fail with kInvalidArgument change neither
 * bytes nor position. The object deletes itself when its last reference is released.
 */
#include "Platform/VST3/MemoryStream.h"

#include <algorithm>

namespace Steinberg {

// Copies the bytes, so the caller's buffer need not outlive the stream.
MemoryStream::MemoryStream(const void* bytes, TSize size) : bytes_(static_cast<const char*>(bytes), size) {}

tresult MemoryStream::queryInterface(const TUID iid, void** obj)
{
    return QueryOwnInterface<IBStream>(this, iid, obj);
}

uint32 MemoryStream::addRef()
{
    return ++refCount_;
}

uint32 MemoryStream::release()
{
    const uint32 left = --refCount_;
    if (left == 0)
        delete this;
    return left;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytes < 0 || (numBytes > 0 && !buffer))
        return kInvalidArgument;
    // The position may lie past the end after a seek, hence the floor of 0. With 10 bytes, a read
    // of 5 at position 8 gives 2, and at 12 gives 0. Both return kResultOk, so only numBytesRead
    // tells of a short read.
    const TSize available = std::max<TSize>(0, getSize() - position_);
    const auto count = static_cast<int32>(std::min<TSize>(numBytes, available));
    if (count > 0)
        std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    if (numBytesRead)
        *numBytesRead = count;
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0 || (numBytes > 0 && !buffer))
        return kInvalidArgument;
    const TSize end = position_ + numBytes;
    // Grows but never shrinks: with 10 bytes, writing 5 at position 8 makes 13, while at position
    // 2 it overwrites and the size stays 10.
    if (end > getSize())
        bytes_.resize(end); // a seek past the end leaves zero bytes in the gap
    if (numBytes > 0)
        std::memcpy(bytes_.data() + position_, buffer, numBytes);
    position_ = end;
    if (numBytesWritten)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64 target;
    switch (mode) {
    case kIBSeekSet: target = pos; break;
    case kIBSeekCur: target = position_ + pos; break;
    case kIBSeekEnd: target = getSize() + pos; break;
    default: return kInvalidArgument;
    }
    // Only the start is a limit, and the position is not touched until the target has passed. With
    // 10 bytes, kIBSeekEnd and -4 give 6, while -11 is refused.
    if (target < 0)
        return kInvalidArgument;
    position_ = target;
    if (result)
        *result = position_;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (!pos)
        return kInvalidArgument;
    *pos = position_;
    return kResultOk;
}

} // namespace Steinberg
