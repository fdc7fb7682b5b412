#pragma once
// Reading and writing fixed-width values at byte offsets of the overview
// stores' records, which are packed without alignment (machine byte order).

#include <cstddef>
#include <cstring>
#include <vector>

namespace PN::RecordBytes {

template <typename T>
T ReadAt(const void* bytes, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(bytes) + offset, sizeof value);
    return value;
}

template <typename T>
void WriteAt(void* bytes, size_t offset, T value)
{
    std::memcpy(static_cast<unsigned char*>(bytes) + offset, &value, sizeof value);
}

template <typename T>
void Append(std::vector<unsigned char>& out, T value)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// Mapped tree-file node record: frame count (int64), pair offset (int64),
// child count (int32), then the children's record offsets (int64 each).
constexpr size_t kMappedNodeHeader = 20;

} // namespace PN::RecordBytes
