#pragma once
// A memory-mapped view of part of an open file. The view does not own the
// descriptor. Releasing unmaps it; what was written is the file's, as for
// any write, without waiting for the disk.

#include <cstddef>
#include <cstdint>

namespace PN {

class MappedFile {
public:
    static constexpr int kReadWrite = 1;

    MappedFile() = default;
    // `mode` kReadWrite asks for a shared read-write view, anything else for a
    // read-only one. `offset` must be a multiple of AllocationGranularity() and
    // the file must hold offset + length bytes; `length` 0 maps up to the end.
    // Any failure gives an empty view (Address() null); the caller reports it.
    MappedFile(int fd, size_t length, int mode, uint64_t offset);
    ~MappedFile() { Release(); }

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    void* Address() const { return address_; }
    size_t Length() const { return length_; }
    bool Empty() const { return address_ == nullptr; }

    void Release();

private:
    void* address_ = nullptr;
    size_t length_ = 0;
};

// The unit in which views are placed and mapped files grow: 65536 bytes.
unsigned AllocationGranularity();

} // namespace PN
