#pragma once
// The shared state of one sample cache file; private to the cache-file sources.

#include "SoundFile/SoundCacheFile.h"

#include <atomic>

namespace PN {

class SoundCacheFile::Impl {
public:
    // A new, empty file in the cache folder.
    Impl(double frameRate, int channelCount, SampleTime frameCount, CacheFormat format);
    // An existing file, adopted.
    Impl(const std::string& fileName, double frameRate, int channelCount, CacheFormat format);
    // A saved file, linked under a fresh name.
    struct Saved {
        double frameRate;
        int channelCount;
        SampleTime frameCount;
        std::string fileName;
        CacheFormat format;
    };
    explicit Impl(const Saved& saved);
    // Every key is read before any file is touched, so a bad record changes nothing.
    static Saved ReadSaved(const Serial::MyConstValue& value);
    ~Impl();

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The live files and the count of open descriptors, process-wide.
    struct List;
    static List& TheList();

    int LockFD();
    void UnlockFD() { inUse_.fetch_sub(1); }
    int FrameBytes() const { return channelCount_ * BytesPerSample(format_); }
    std::string Name() const;

    const double frameRate_;
    const int channelCount_;
    const SampleTime frameCount_;
    const CacheFormat format_;
    std::string fileName_; // guarded by the list mutex; empty after KeepOpenWithoutName
    int fd_ = -1;          // guarded by the list mutex
    std::atomic<int> inUse_{0};
    std::atomic<bool> unlinkOnDestroy_{true};
    std::atomic<int64_t> bytesWritten_{0};
    Impl* prev_ = nullptr;
    Impl* next_ = nullptr;

private:
    void Register();
};

} // namespace PN
