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
    void ScaleThread();
    void InsertFrame(AVFrame* frame, bool seeked);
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
    // The requested time at which decoding last failed: it is logged once and
    // retried only when another time is asked for.
    int64_t failedAt_;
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
