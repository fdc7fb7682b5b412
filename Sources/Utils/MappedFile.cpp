#include "Utils/MappedFile.h"

#include <sys/mman.h>
#include <sys/stat.h>

namespace PN {

unsigned AllocationGranularity()
{
    return 65536;
}

MappedFile::MappedFile(int fd, size_t length, int mode, uint64_t offset)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || offset % AllocationGranularity() != 0)
        return;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (length == 0) {
        if (offset >= fileSize)
            return;
        length = static_cast<size_t>(fileSize - offset);
    }
    // Touching a page past the end of the file would raise SIGBUS, so such a
    // view is refused here rather than crashing its user later.
    if (offset > fileSize || length > fileSize - offset)
        return;
    const int protection = mode == kReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
    void* address = mmap(nullptr, length, protection, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (address == MAP_FAILED)
        return;
    address_ = address;
    length_ = length;
}

MappedFile::MappedFile(MappedFile&& other) noexcept : address_(other.address_), length_(other.length_)
{
    other.address_ = nullptr;
    other.length_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        Release();
        address_ = other.address_;
        length_ = other.length_;
        other.address_ = nullptr;
        other.length_ = 0;
    }
    return *this;
}

void MappedFile::Release()
{
    // The written pages stay in the page cache and reach the file from there:
    // waiting for the disk here would only make every unmap (the whole cache
    // at exit) wait for writes of files that are deleted next.
    if (address_)
        munmap(address_, length_);
    address_ = nullptr;
    length_ = 0;
}

} // namespace PN
