#pragma once
// A file that grows at its end and is read and written through memory-mapped
// areas. Areas are only ever added, so every pointer handed out stays valid for
// the object's life. The file is always extended before an area reaching past
// its end is mapped, and the disk blocks under every byte Allocate hands out
// are taken before its pointer is: a full disk is an error, never a fault.

#include "Utils/FDHandle.h"
#include "Utils/MappedFile.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace PN {

class GrowingMappedFile {
public:
    // Opens or creates the file (owner read and write); the used end starts at its length.
    explicit GrowingMappedFile(const std::string& path);
    ~GrowingMappedFile();

    GrowingMappedFile(const GrowingMappedFile&) = delete;
    GrowingMappedFile& operator=(const GrowingMappedFile&) = delete;

    // Bytes [offset, offset + length), growing the file and mapping as needed.
    // Length 0 turns an offset into a pointer.
    void* GetPtr(int64_t offset, int64_t length);
    // As GetPtr, for offsets read from a file: null unless the whole range
    // lies inside the bytes handed out so far. Never grows the file.
    const void* GetUsedPtr(int64_t offset, int64_t length);
    // `length` new bytes at the used end, with their disk blocks taken; their
    // offset goes to `offset` when given. SystemError with ENOSPC when the
    // disk's room, less what it keeps free (HasRoomFor), is short.
    void* Allocate(int64_t length, int64_t* offset = nullptr);
    // Writes `length` bytes at the used end and returns their offset. The bytes
    // go through the descriptor, not a mapping, so writing them does not make
    // them part of this process's resident memory; a later GetPtr reads them.
    int64_t Append(const void* bytes, int64_t length);

    // Appends of one writer gathered and written together, as Append writes
    // them: a block of an overview adds some hundred small records, and a
    // write each cost more than the records. Add takes the bytes' place at
    // the used end at once, so their offset is final and other writers
    // append after them; the file holds them once Write returns (or
    // earlier, when much has gathered). Until then the file reads zeros
    // there: a pointer to them may be taken, but not read before Write.
    class Batch {
    public:
        explicit Batch(GrowingMappedFile& file) : file_(file) {}
        int64_t Add(const void* bytes, int64_t length);
        // Throws SystemError as Append does; what it could not write stays a hole.
        void Write();

    private:
        GrowingMappedFile& file_;
        int64_t start_ = 0;       // the offset of bytes_[0]
        std::vector<char> bytes_; // one run of consecutive places
    };
    // The file offset of a pointer inside one of the areas (0, with an assertion, otherwise).
    int64_t OffsetForPtr(const void* pointer);
    // Drops the areas' pages from this process's resident memory; the bytes
    // stay in the file and come back on the next read.
    void ReleaseResidentPages();
    // Starts writing the bytes handed out since the last call to the disk,
    // once a few MiB have gathered, and waits for what it started a few
    // calls before: a fill that hands the kernel a gigabyte of dirty pages
    // at once leaves the next thread that dirties a page (an edit on the
    // main thread) waiting on that writeback. Never under the file's lock;
    // a call while another runs returns at once.
    void WriteBack();
    // Cuts the file back to its used end.
    void Truncate();
    // One line per area on standard output (a debugging aid).
    void DumpAreas();

    int64_t UsedEnd();
    int64_t FileSize();
    size_t AreaCount();
    const std::string& Path() const { return path_; }

private:
    struct Area {
        int64_t offset;
        MappedFile view;
    };
    void* GetPtrImpl(int64_t offset, int64_t length);
    // The place of `length` bytes at the used end, for a batch to write.
    int64_t Reserve(int64_t length);
    void WriteAt(int64_t at, const char* bytes, int64_t length);
    void MapArea(int64_t offset, int64_t length);
    void SetFileSize(int64_t size, const char* context, int64_t offset, int64_t length);
    // Takes the disk blocks of the bytes up to `end` (SystemError with
    // ENOSPC when the disk's room, less what it keeps free, is short).
    void ReserveBlocks(int64_t end);

    std::mutex mutex_;
    std::string path_;
    FDHandle fd_;
    int64_t fileSize_ = 0;
    int64_t usedEnd_ = 0;
    int64_t reservedEnd_ = 0; // the bytes before it have their blocks
    std::vector<Area> areas_;
    std::mutex writebackMutex_;
    int64_t writebackStarted_ = 0; // under writebackMutex_: written up to here was handed to the disk
    int64_t writebackWaited_ = 0;  // ... and up to here is on it
};

} // namespace PN
