#pragma once
// Sample cache files: headerless files of interleaved little-endian frames,
// 32-bit float or signed 16-bit, in which rendered edit nodes keep their sound.
//
// A SoundCacheFile is a copyable handle; copies, the data objects that read the
// file and the destinations that write it share one file, which is deleted when
// the last of them goes (unless told otherwise). At most 32 descriptors of idle
// cache files stay open; a file whose descriptor was closed opens again when it
// is next used. Every read and write names its offset, so readers and the
// writer of one file run side by side.

#include "SoundFile/SoundData.h"
#include "SoundFile/SoundDestination.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PN {
namespace Serial {
class MyValue;
class MyConstValue;
} // namespace Serial

enum class CacheFormat : int { Float = 0, Int16 = 1 };

// The saved names "float" and "int16"; anything else reads as float.
const char* CacheFormatName(CacheFormat format);
CacheFormat CacheFormatFromName(const std::string& name);
int BytesPerSample(CacheFormat format);

// Raised when a cache file cannot get its space: the disk (or the quota) is full.
class CacheFileAllocationError : public std::exception {
public:
    const char* what() const noexcept override;
};

class SoundCacheFile {
    // The state copies share; private to the cache-file sources.
    class Impl;

public:
    // A new file whose frame count is the largest entry of `frameCounts`.
    SoundCacheFile(double frameRate, int channelCount, const std::vector<SampleTime>& frameCounts,
                   CacheFormat format);
    // A new file whose length is not known in advance.
    SoundCacheFile(double frameRate, int channelCount, CacheFormat format);
    // Adopts an existing file, which is deleted with the last handle.
    SoundCacheFile(const std::string& fileName, double frameRate, int channelCount, CacheFormat format);
    // Restores a saved handle: the saved file is linked (or, across file
    // systems, copied) under a new name in the cache folder and kept by default.
    explicit SoundCacheFile(const Serial::MyConstValue& value);

    // A data object that reads the file: `frameCount` frames in every channel,
    // or FrameCount() frames when 0.
    SoundDataPtr MakeSoundData(SampleTime frameCount = 0) const;
    // A destination that writes the file from frame 0 on.
    SoundDestinationPtr MakeDestination() const;

    // The creation frame count when one was given; otherwise the frames written so far.
    SampleTime FrameCount() const;
    SampleTime WrittenFrameCount() const;
    CacheFormat GetCacheFormat() const;
    double FrameRate() const;
    int ChannelCount() const;
    std::string FileName() const;

    void SetUnlinkOnDestroy(bool unlink);
    // Opens the descriptor for good and forgets the name: the file is never
    // closed for the budget and never deleted by its handle.
    void KeepOpenWithoutName();

    // Writes "frame-rate", "channel-count", "frame-count", "filename", "cache-format".
    void Serialize(Serial::MyValue& value) const;

    // The number of cache-file descriptors open in the process right now.
    static int OpenDescriptorCount();
    // How many idle cache-file descriptors may stay open.
    static constexpr int kDescriptorBudget = 32;

    // A scoped use of the file's descriptor: the budget does not close it while
    // this lives. `file` must outlive the lock. Throws SystemError when the
    // file cannot be opened again.
    class FDLock {
    public:
        explicit FDLock(const SoundCacheFile& file);
        ~FDLock();
        FDLock(const FDLock&) = delete;
        FDLock& operator=(const FDLock&) = delete;
        int FD() const { return fd_; }

    private:
        Impl& impl_;
        int fd_;
    };

private:
    // The reader and the writer work on the shared state directly.
    friend class CacheFileData;
    friend class CacheFileDest;

    const std::shared_ptr<Impl>& GetImpl() const { return impl_; }

    std::shared_ptr<Impl> impl_;
};

// Reads a cache file. Reads through one object are serialised by its own lock.
class CacheFileData : public SoundData {
public:
    CacheFileData(const SoundCacheFile& file, SampleTime frameCount);

protected:
    // Frames missing from the file are zeros and are not counted: a short read
    // returns the frames that were there.
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime numSamples) override;

private:
    SoundCacheFile file_;
    std::vector<int16_t> scratch_;
    bool loggedShortRead_ = false;
    std::mutex lock_;
};

// Writes a cache file from frame 0 on.
class CacheFileDest : public SoundDestination {
public:
    explicit CacheFileDest(const SoundCacheFile& file);
    SampleTime FramesAccepted() const { return accepted_; }

protected:
    // Throws CacheFileAllocationError when the disk is full and SystemError on
    // other failures.
    int DoAcceptSamples(const float* interleaved, SampleTime numSamples) override;

private:
    SoundCacheFile file_;
    SampleTime accepted_ = 0;
    std::vector<int16_t> scratch_;
};

// The calling thread's count of cache-file reads that returned fewer frames than asked.
int64_t IncompleteCacheReadCount();

} // namespace PN
