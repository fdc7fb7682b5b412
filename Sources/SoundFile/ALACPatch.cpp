#include "SoundFile/ALACPatch.h"
#include "SoundFile/ByteOrderIO.h"

#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {
namespace {

struct Box {
    char type[4];
    uint64_t body; // first byte after the header
    uint64_t end;  // one past the last byte
};

// False when the file ends early or cannot be read (the error is logged).
bool ReadALACExactly(int fd, void* buffer, size_t size, uint64_t at)
{
    try {
        return ReadFully(fd, buffer, size, "ALAC patch", int64_t(at)) == size;
    } catch (const SystemError&) {
        return false;
    }
}

// The box at `at`, which must lie within [at, limit). A size of 1 is followed
// by a 64-bit size; a size of 0 runs to the end of the parent. False for a
// header that does not fit or a size that leaves the parent.
bool ReadBox(int fd, uint64_t at, uint64_t limit, Box& box)
{
    if (at >= limit || limit - at < 8)
        return false;
    unsigned char header[8];
    if (!ReadALACExactly(fd, header, sizeof header, at))
        return false;
    std::memcpy(box.type, header + 4, 4);
    uint64_t size = BigEndianValue(header, 4);
    uint64_t headerSize = 8;
    if (size == 1) {
        unsigned char large[8];
        if (limit - at < 16 || !ReadALACExactly(fd, large, sizeof large, at + 8))
            return false;
        size = BigEndianValue(large, 8);
        headerSize = 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < headerSize || size > limit - at)
        return false;
    box.body = at + headerSize;
    box.end = at + size;
    return true;
}

bool IsType(const Box& box, const char* type)
{
    return std::memcmp(box.type, type, 4) == 0;
}

constexpr const char* kPath[] = {"moov", "trak", "mdia", "minf", "stbl", "stsd"};
constexpr int kPathLength = int(std::size(kPath));
// In an audio sample entry: 6 reserved bytes, the data reference index, 8
// bytes of version, revision and vendor, the channel count, then the 16-bit
// sample size, whose low byte is this far into the body.
constexpr uint64_t kSampleSizeLowByte = 19;
// version, flags and entry count before the entries
constexpr uint64_t kStsdHeader = 8;

class Patcher {
public:
    Patcher(int fd, int bitDepth) : fd_(fd), bitDepth_(bitDepth) {}

    // The boxes of [from, to) at one level of the path.
    void Walk(uint64_t from, uint64_t to, int level)
    {
        Box box;
        for (uint64_t at = from; at < to && !failed_; at = box.end) {
            if (!ReadBox(fd_, at, to, box))
                return; // nothing after a malformed box can be trusted
            if (!IsType(box, kPath[level]))
                continue;
            if (level + 1 < kPathLength)
                Walk(box.body, box.end, level + 1);
            else if (box.end - box.body >= kStsdHeader)
                PatchEntries(box.body + kStsdHeader, box.end);
        }
    }

    bool Patched() const { return patched_; }
    bool Failed() const { return failed_; }

private:
    void PatchEntries(uint64_t from, uint64_t to)
    {
        Box entry;
        for (uint64_t at = from; at < to && !failed_; at = entry.end) {
            if (!ReadBox(fd_, at, to, entry))
                return;
            if (!IsType(entry, "alac") || entry.end - entry.body <= kSampleSizeLowByte)
                continue;
            const uint64_t where = entry.body + kSampleSizeLowByte;
            unsigned char size = 0;
            if (!ReadALACExactly(fd_, &size, 1, where)) {
                failed_ = true;
                return;
            }
            if (size != 16)
                continue;
            const unsigned char value = static_cast<unsigned char>(bitDepth_);
            if (pwrite(fd_, &value, 1, off_t(where)) != 1) {
                failed_ = true;
                return;
            }
            patched_ = true;
        }
    }

    int fd_;
    int bitDepth_;
    bool patched_ = false;
    bool failed_ = false;
};

} // namespace

bool PatchALACBitDepth(int fd, const std::string& name, int bitDepth)
{
    if (bitDepth <= 0 || bitDepth > 255)
        return false;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        PN_LOG_WARN << "Could not open " << name << " to set the ALAC sample size";
        return false;
    }
    Patcher patcher(fd, bitDepth);
    patcher.Walk(0, uint64_t(status.st_size), 0);
    if (patcher.Failed())
        PN_LOG_WARN << "Could not set the ALAC sample size of " << name;
    return patcher.Patched();
}

bool PatchALACBitDepth(const std::string& path, int bitDepth)
{
    FDHandle file(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!file.Valid()) {
        PN_LOG_WARN << "Could not open " << path << " to set the ALAC sample size";
        return false;
    }
    return PatchALACBitDepth(file.FD(), path, bitDepth);
}

} // namespace PN
