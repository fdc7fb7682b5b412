#include "PreviewCache/GrowingMappedFile.h"
#include "Utils/StdoutArchive.h"

#include "Utils/Assert.h"
#include "Utils/CacheFolder.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {

namespace {
constexpr int64_t kGrowthStep = 0x100000;   // the file grows to 1 MiB past a request
constexpr int64_t kMinAreaLength = 0x100000;  // areas follow the file size ...
constexpr int64_t kMaxAreaLength = 0x3200000; // ... between 1 MiB and 50 MiB

int64_t Granularity() { return static_cast<int64_t>(AllocationGranularity()); }
int64_t RoundUpToGranularity(int64_t n) { return (n + Granularity() - 1) / Granularity() * Granularity(); }
bool ValidRange(int64_t offset, int64_t length)
{
    return offset >= 0 && length >= 0 && offset <= std::numeric_limits<int64_t>::max() - length;
}
} // namespace

GrowingMappedFile::GrowingMappedFile(const std::string& path) : path_(path)
{
    fd_ = FDHandle(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_.Valid())
        throw SystemError("GrowingMappedFile::GrowingMappedFile(), open");
    struct stat st;
    if (fstat(fd_.FD(), &st) != 0)
        throw SystemError("GrowingMappedFile::GrowingMappedFile(), fstat");
    fileSize_ = usedEnd_ = reservedEnd_ = static_cast<int64_t>(st.st_size);
    // The first area covers exactly the existing bytes: opening a file never changes it.
    if (fileSize_ > 0)
        MapArea(0, fileSize_);
}

GrowingMappedFile::~GrowingMappedFile()
{
    areas_.clear(); // the mappings go before the descriptor
}

void* GrowingMappedFile::GetPtr(int64_t offset, int64_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return GetPtrImpl(offset, length);
}

const void* GrowingMappedFile::GetUsedPtr(int64_t offset, int64_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ValidRange(offset, length) || offset + length > usedEnd_)
        return nullptr;
    return GetPtrImpl(offset, length);
}

void* GrowingMappedFile::Allocate(int64_t length, int64_t* offset)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t at = usedEnd_;
    void* pointer = GetPtrImpl(at, length);
    // The caller writes these bytes through the mapping.
    try {
        ReserveBlocks(at + length);
    } catch (...) {
        usedEnd_ = at;
        throw;
    }
    if (offset)
        *offset = at;
    return pointer;
}

int64_t GrowingMappedFile::Append(const void* bytes, int64_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t at = Reserve(length);
    WriteAt(at, static_cast<const char*>(bytes), length);
    return at;
}

int64_t GrowingMappedFile::Reserve(int64_t length)
{
    const int64_t at = usedEnd_;
    if (!ValidRange(at, length) || at + length > std::numeric_limits<int64_t>::max() - kMaxAreaLength)
        throw std::out_of_range("An overview cache file has grown out of range.");
    usedEnd_ = at + length;
    return at;
}

// Under the lock: a write that lengthens the file must not meet an ftruncate
// made for a mapping from a stale size, which would cut it back.
void GrowingMappedFile::WriteAt(int64_t at, const char* bytes, int64_t length)
{
    for (int64_t done = 0; done < length;) {
        const ssize_t n =
            pwrite(fd_.FD(), bytes + done, static_cast<size_t>(length - done), static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw SystemError("GrowingMappedFile::Append(), pwrite", n < 0 ? errno : ENOSPC);
        done += n;
        fileSize_ = std::max(fileSize_, at + done);
    }
}

int64_t GrowingMappedFile::Batch::Add(const void* bytes, int64_t length)
{
    constexpr size_t kWriteAt = 0x100000; // a run this long is written at once
    int64_t at;
    {
        std::lock_guard<std::mutex> lock(file_.mutex_);
        at = file_.Reserve(length);
    }
    // Another writer's bytes between two of ours end the run.
    if (!bytes_.empty() && at != start_ + static_cast<int64_t>(bytes_.size()))
        Write();
    if (bytes_.empty())
        start_ = at;
    const auto* p = static_cast<const char*>(bytes);
    bytes_.insert(bytes_.end(), p, p + length);
    if (bytes_.size() >= kWriteAt)
        Write();
    return at;
}

void GrowingMappedFile::Batch::Write()
{
    if (bytes_.empty())
        return;
    try {
        std::lock_guard<std::mutex> lock(file_.mutex_);
        file_.WriteAt(start_, bytes_.data(), static_cast<int64_t>(bytes_.size()));
    } catch (...) {
        bytes_.clear();
        throw;
    }
    bytes_.clear();
}

int64_t GrowingMappedFile::OffsetForPtr(const void* pointer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* p = static_cast<const char*>(pointer);
    for (auto a = areas_.rbegin(); a != areas_.rend(); ++a) {
        const auto* base = static_cast<const char*>(a->view.Address());
        if (p >= base && p < base + a->view.Length())
            return a->offset + (p - base);
    }
    PN_ASSERT(false).Msg("pointer outside every mapped area");
    return 0;
}

void GrowingMappedFile::ReleaseResidentPages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The mappings are shared mappings of the file: dropping a page loses
    // nothing (a page written through the mapping is handed to the file first).
    for (const Area& a : areas_)
        madvise(a.view.Address(), a.view.Length(), MADV_DONTNEED);
}

void GrowingMappedFile::WriteBack()
{
    constexpr int64_t kWritebackStep = 0x800000; // 8 MiB handed to the disk at a time ...
    constexpr int64_t kWritebackLag = 0x2000000; // ... and at most 32 MiB on their way
    std::unique_lock<std::mutex> writing(writebackMutex_, std::try_to_lock);
    if (!writing.owns_lock())
        return;
    int64_t end;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        end = usedEnd_ / Granularity() * Granularity();
    }
    if (end - writebackStarted_ < kWritebackStep)
        return;
    // Failures only leave the pages to the kernel's own writeback.
    if (sync_file_range(fd_.FD(), static_cast<off_t>(writebackStarted_), static_cast<off_t>(end - writebackStarted_),
                        SYNC_FILE_RANGE_WRITE) != 0)
        return;
    writebackStarted_ = end;
    const int64_t waitTo = end - kWritebackLag;
    if (waitTo > writebackWaited_ &&
        sync_file_range(fd_.FD(), static_cast<off_t>(writebackWaited_), static_cast<off_t>(waitTo - writebackWaited_),
                        SYNC_FILE_RANGE_WAIT_BEFORE) == 0)
        writebackWaited_ = waitTo;
}

void GrowingMappedFile::Truncate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ftruncate(fd_.FD(), static_cast<off_t>(usedEnd_)) != 0)
        throw SystemError("GrowingMappedFile::Truncate(), ftruncate");
    fileSize_ = usedEnd_;
}

void GrowingMappedFile::DumpAreas()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Area& a : areas_)
        PN::ArchivedOutput() << "\ta.offset_: " << a.offset << "\ta.len_: " << a.view.Length() << "\n";
    PN::ArchivedOutput().flush();
}

int64_t GrowingMappedFile::UsedEnd()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return usedEnd_;
}

size_t GrowingMappedFile::AreaCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return areas_.size();
}

int64_t GrowingMappedFile::FileSize()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fileSize_;
}

void GrowingMappedFile::SetFileSize(int64_t size, const char* context, int64_t offset, int64_t length)
{
    const int64_t before = fileSize_;
    size = std::max(size, reservedEnd_); // the blocks taken stay
    if (ftruncate(fd_.FD(), static_cast<off_t>(size)) != 0) {
        const int code = errno;
        PN_LOG_ERROR << context << " failed";
        PN_LOG_ERROR << "offset: " << offset << ", len: " << length << ", fileSizeBefore: " << before
                     << ", fileSize_: " << size;
        throw SystemError("GrowingMappedFile::GetPtrImpl(), ftruncate", code);
    }
    fileSize_ = size;
}

void GrowingMappedFile::ReserveBlocks(int64_t end)
{
    if (end <= reservedEnd_)
        return;
    // A page of a mapping without a block behind it faults (SIGBUS) when it
    // is written on a full disk: the blocks of every byte written through
    // the mapping are taken first, while a full disk is still an error, and
    // never out of the room the rest of the system needs. The file's size
    // may lie further out, over holes only read (as zeros) or written
    // through the descriptor, where a full disk is an error anyway.
    constexpr int64_t kReserveStep = 0x10000;
    const int64_t page = Granularity();
    int code = ENOSPC;
    for (const int64_t step : {kReserveStep, page}) {
        const int64_t upTo = (end + step - 1) / step * step;
        if (!HasRoomFor(fd_.FD(), upTo - reservedEnd_)) {
            code = errno;
            continue;
        }
        code = posix_fallocate(fd_.FD(), static_cast<off_t>(reservedEnd_), static_cast<off_t>(upTo - reservedEnd_));
        if (code == 0) {
            reservedEnd_ = upTo;
            fileSize_ = std::max(fileSize_, upTo);
            return;
        }
    }
    PN_LOG_ERROR << "GrowingMappedFile: no room for bytes up to " << end << " of " << path_ << ": "
                 << std::strerror(code);
    throw SystemError("GrowingMappedFile::GetPtrImpl(), fallocate", code);
}

void* GrowingMappedFile::GetPtrImpl(int64_t offset, int64_t length)
{
    if (!ValidRange(offset, length) || offset + length > std::numeric_limits<int64_t>::max() - kMaxAreaLength)
        throw std::out_of_range("An offset in an overview cache file is out of range.");
    const int64_t end = offset + length;
    usedEnd_ = std::max(usedEnd_, end);
    if (end > fileSize_)
        SetFileSize(end + kGrowthStep, "GrowingMappedFile::GetPtrImpl(), ftruncate", offset, length);
    for (int pass = 0; pass < 2; ++pass) {
        for (auto a = areas_.rbegin(); a != areas_.rend(); ++a) {
            if (a->offset <= offset && end <= a->offset + static_cast<int64_t>(a->view.Length()))
                return static_cast<char*>(a->view.Address()) + (offset - a->offset);
        }
        if (pass == 1)
            break;
        const int64_t start = offset / Granularity() * Granularity();
        const int64_t areaLength = std::max(RoundUpToGranularity(end - start),
                                            RoundUpToGranularity(std::clamp(fileSize_, kMinAreaLength, kMaxAreaLength)));
        // Pages of a mapping that lie past the end of the file cannot be touched.
        if (start + areaLength > fileSize_)
            SetFileSize(start + areaLength, "GrowingMappedFile::GetPtrImpl(), ftruncate", offset, length);
        MapArea(start, areaLength);
    }
    throw std::logic_error("GrowingMappedFile: a new area does not hold the request");
}

void GrowingMappedFile::MapArea(int64_t offset, int64_t length)
{
    errno = 0;
    MappedFile view(fd_.FD(), static_cast<size_t>(length), MappedFile::kReadWrite, static_cast<uint64_t>(offset));
    if (view.Empty()) {
        const int code = errno ? errno : EINVAL;
        PN_LOG_ERROR << "GrowingMappedFile::MapArea(), mmap failed";
        PN_LOG_ERROR << "offset: " << offset << ", len: " << length;
        throw SystemError("GrowingMappedFile::MapArea(), mmap", code);
    }
    areas_.push_back(Area{offset, std::move(view)});
}

} // namespace PN
