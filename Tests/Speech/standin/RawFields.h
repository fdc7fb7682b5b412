#pragma once
// Reading and writing a library structure's fields as raw bytes at the
// offsets of the layout tables (Platform/*/…Layout.h), so that the stand-in
// libraries see exactly what a real library would and never go through the
// program's own declarations of those structures.

#include <cstddef>
#include <cstring>

namespace PNStandIn {

template <typename T>
T Get(const void* base, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}

template <typename T>
void Put(void* base, size_t offset, T value)
{
    std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}

// A structure travelling by value: the size and alignment of the library's,
// which gives it the same place in a call (all of them are passed and
// returned in memory, being larger than two eightbytes or mixed).
template <size_t Size, size_t Align>
struct alignas(Align) Bytes {
    unsigned char data[Size];
};

} // namespace PNStandIn
