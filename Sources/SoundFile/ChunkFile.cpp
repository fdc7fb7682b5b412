/*
 * Provides the file handling under the metadata writers: running a rewrite with rollback, copying
 * chunks kept by reference, and shifting bytes to make room. RewriteBeside claims a copy next to
 * the file, runs RewriteInPlace on it and then swaps it in. The low-level helpers report failure
 * by throwing, and RewriteInPlace turns those exceptions into a logged reason and a false result,
 * so a rewrite can call them without checks of its own.
 */
#include "SoundFile/ChunkFile.h"

#include "SoundFile/ByteOrderIO.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace PN {

FDHandle OpenChunkFile(const std::string& path, int flags, int mode)
{
    return FDHandle(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

void CloseChunkFile(FDHandle& file)
{
    // Release() comes before the check of the result, so the handle no longer owns the descriptor
    // when this throws and cannot close it a second time.
    if (file.Valid() && ::close(file.Release()) != 0)
        throw ChunkIOError("could not write", errno);
}

bool RewriteInPlace(int fd, const std::string& name, const char* what, const ChunkRewrite& rewrite,
                    std::string* errorText)
{
    // Stays -1 until the length is known, so that a failure in FileLength does not lead to a
    // truncation.
    int64_t length = -1;
    try {
        length = FileLength(fd, "could not open file");
        rewrite(fd, length);
        return true;
    } catch (const std::exception& e) {
        const auto* io = dynamic_cast<const ChunkIOError*>(&e);
        const std::string reason = io ? io->Explained() : std::string(e.what());
        // Drops whatever was appended. Bytes patched below the old length are not restored by
        // this.
        if (length >= 0 && ::ftruncate(fd, length) != 0)
            PN_LOG_WARN << "Could not restore the length of " << name << ": " << strerror(errno);
        PN_LOG_ERROR << "Failed writing " << what << " metadata of " << name << ", " << reason;
        if (errorText)
            *errorText = reason;
        return false;
    }
}

bool RewriteBeside(const std::string& path, const char* what, const ChunkRewrite& rewrite, std::string* errorText)
{
    auto fail = [&](const std::string& reason) {
        PN_LOG_ERROR << "Failed writing " << what << " metadata of " << path << ", " << reason;
        if (errorText)
            *errorText = reason;
        return false;
    };
    FDHandle source = OpenChunkFile(path, O_RDONLY);
    struct stat status;
    // A directory or device can also be opened for reading, hence the test for a regular file;
    // `status` is looked at only after fstat has filled it.
    if (!source.Valid() || ::fstat(source.FD(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        if (!source.Valid())
            PN_LOG_ERROR << "Could not open " << path << ": " << strerror(errno);
        return fail("could not open file");
    }
    // Declared outside the try block because the claimed file has to live until ReplaceItem; a
    // return before that gives it up.
    TempFileCleanerPtr copy;
    try {
        copy = ClaimTempSibling(path);
        CopyFileContents(source.FD(), copy->file.FD(), path);
    } catch (const SystemError& e) {
        return fail(std::string("could not write (") + strerror(e.Code()) + ")");
    } catch (const DestinationRefused& e) {
        return fail(e.what());
    }
    // The reason has already been logged and stored by RewriteInPlace, so fail() is not used here.
    if (!RewriteInPlace(copy->file.FD(), copy->Name(), what, rewrite, errorText))
        return false;
    if (!ReplaceItem(path, copy))
        return fail(std::string("could not write (") + strerror(errno) + ")");
    return true;
}

std::shared_ptr<const FDHandle> ShareChunkFile(int fd)
{
    // The duplicate shares its file position with `fd`, so readers of it should use calls that
    // take an offset, as WriteReferencedChunk does.
    FDHandle copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.Valid())
        return nullptr;
    return std::make_shared<const FDHandle>(std::move(copy));
}

void WriteReferencedChunk(int fd, const ChunkReference& reference, ChunkReader::SizeOrder order)
{
    // An empty reference writes nothing at all, not even a header.
    if (reference.size == 0)
        return;
    // The callers counted the chunk into the sizes they write: it cannot be left out.
    if (!reference.file || reference.size > 0xFFFFFFFF)
        throw std::runtime_error("a chunk kept by reference cannot be written");
    std::string header;
    AppendFourCC(header, reference.key);
    if (order == ChunkReader::SizeOrder::Little)
        AppendLE32(header, uint32_t(reference.size));
    else
        AppendBE32(header, uint32_t(reference.size));
    WriteBytes(fd, header);
    // Through a bounded buffer: the body may be larger than the memory.
    constexpr uint64_t kBlock = 1 << 20;
    std::vector<char> block(size_t(std::min(kBlock, reference.size)));
    for (uint64_t done = 0; done < reference.size;) {
        const size_t want = size_t(std::min<uint64_t>(kBlock, reference.size - done));
        // pread leaves the shared position alone, so copying from the file that is also being
        // written does not disturb where WriteBytes continues.
        const ssize_t got = ::pread(reference.file->FD(), block.data(), want, off_t(reference.offset + int64_t(done)));
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            // A result of 0 means the file ended before the body did; there is no system error
            // then, so the code is 0.
            throw ChunkIOError("could not read", got < 0 ? errno : 0);
        }
        WriteBytes(fd, std::string_view(block.data(), size_t(got)));
        done += uint64_t(got);
    }
    // The pad byte is not counted in the header's size: a 5-byte body takes 8 + 5 + 1 = 14 bytes.
    // The explicit length 1 is needed because a view made from "\0" alone would be empty.
    if (reference.size & 1)
        WriteBytes(fd, std::string_view("\0", 1));
}

void MoveFileBytesUp(int fd, int64_t from, int64_t end, int64_t by, const std::string& name)
{
    constexpr int64_t kBlock = 1 << 20;
    // At least one byte, so that an empty range still gives a valid buffer size.
    std::vector<char> block(size_t(std::min(kBlock, std::max<int64_t>(end - from, 1))));
    for (int64_t stop = end; stop > from;) {
        // Works back from the end: for 2.5 MiB starting at 0, the blocks start at 1.5 MiB, 0.5 MiB
        // and 0. Each is fully in memory before it is written, so `by` may be smaller than a
        // block.
        const int64_t start = std::max(from, stop - kBlock);
        const size_t size = size_t(stop - start);
        if (ReadFully(fd, block.data(), size, name, start) != size)
            throw ChunkIOError("could not read", 0);
        WriteFully(fd, block.data(), size, name, start + by);
        stop = start;
    }
}

int64_t SeekTo(int fd, int64_t offset)
{
    const off_t at = ::lseek(fd, off_t(offset), SEEK_SET);
    if (at < 0)
        throw std::runtime_error("could not seek");
    return at;
}

int64_t FileLength(int fd, const char* context)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        throw std::runtime_error(context);
    return status.st_size;
}

} // namespace PN
