#pragma once
// Keeps a movie's pictures ready around the time the video window shows: a
// decode thread fills a cache from about one second before the requested time
// to a little over one second after it, and a scale thread turns each cached
// frame into an RGB picture of the window's box. Finished pictures reach the
// frame callback on the main thread. Create and destroy it on the main thread.

#include "Utils/FDHandle.h"

#include <boost/function.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class wxImage;
struct AVFrame;

namespace PN {

class DelayedCallerProxy;
class VideoFrameExtractor;

class VideoFrameCachingThread {
public:
    using FrameCallback = boost::function<void(const wxImage&)>;

    // Opens the movie (its failures leave the constructor) and starts both threads.
    VideoFrameCachingThread(FDHandle fd, int imageWidth, int imageHeight, FrameCallback callback);
    ~VideoFrameCachingThread();
    VideoFrameCachingThread(const VideoFrameCachingThread&) = delete;
    VideoFrameCachingThread& operator=(const VideoFrameCachingThread&) = delete;

    void SetImageSize(int width, int height);
    // Asks for the picture at that many seconds from the stream's start.
    void SetTime(double seconds);
    // Degrees the display matrix asks the picture to be turned by.
    double Rotation() const;
    double DisplayWidth() const;
    double DisplayHeight() const;
    // Hands the picture covering the requested time to the callback; false
    // while it is not scaled yet (a posted call delivers it when it is).
    bool DeliverFrame();

    // What the decode thread has done so far, for reports and tests: the
    // seeks it made and the time stamps of the frames now cached.
    int DecodeSeeks() const;
    std::vector<int64_t> CachedPts() const;

private:
    struct Entry;

    void DecodeThread();
    // Whether the decode thread has work for the requested time (lock held).
    bool NeedsDecoding() const;
    void ScaleThread();
    // The next picture to make: the requested one, then those after it (lock held).
    Entry* NextToScale() const;
    void InsertFrame(AVFrame* frame, bool seeked, int64_t requested);
    void ReachedEnd(int64_t requested);
    void EvictOldFrames();
    int64_t Second() const;

    int imageWidth_;
    int imageHeight_;
    double displayWidth_ = 0.0;
    double displayHeight_ = 0.0;
    std::unique_ptr<VideoFrameExtractor> extractor_;
    FrameCallback callback_;
    int64_t requestedPts_;
    int64_t shownBegin_;
    int64_t shownEnd_;
    int64_t lastSeekTarget_;
    // The requested time for which decoding can do no more: it failed, the
    // movie ends before it, or the movie has no picture before the one a seek
    // for it landed on. Asking for another time clears it, so that time is
    // tried afresh.
    int64_t settledAt_;
    // The decoder has given its last frame: the cache's last entry ends the
    // movie, and only a seek decodes again.
    bool atEnd_ = false;
    // A failure left the decoder somewhere unknown: the next decoding seeks.
    bool mustSeek_ = false;
    // The first frame after a seek replaces what the cache held.
    bool clearOnInsert_ = false;
    // A failure is logged once until a frame is decoded again.
    bool failureLogged_ = false;
    uint64_t nextSerial_ = 1;
    bool quit_ = false;
    int decodeSeeks_ = 0;
    std::vector<std::unique_ptr<Entry>> cache_;
    mutable std::mutex mutex_;
    std::condition_variable decodeCondition_;
    std::condition_variable scaleCondition_;
    std::unique_ptr<DelayedCallerProxy> posts_;
    std::thread decodeThread_;
    std::thread scaleThread_;
};

} // namespace PN
