#include "FileFormats/Video/VideoFrameCache.h"

#include "FileFormats/Video/FFmpegUtils.h"
#include "FileFormats/Video/FFmpegValues.h"
#include "FileFormats/Video/FrameFields.h"
#include "FileFormats/Video/StreamData.h"
#include "FileFormats/Video/VideoFrameExtractor.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/Threads.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include <wx/image.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace PN {

struct VideoFrameCachingThread::Entry {
    int64_t pts;
    int64_t duration;
    AVFrame* frame; // released once the picture is made
    wxImage picture;

    ~Entry()
    {
        if (frame)
            av_frame_free(&frame);
    }
};

VideoFrameCachingThread::VideoFrameCachingThread(FDHandle fd, int imageWidth, int imageHeight,
                                                 FrameCallback callback)
    : imageWidth_(imageWidth), imageHeight_(imageHeight),
      extractor_(std::make_unique<VideoFrameExtractor>(std::move(fd))), callback_(std::move(callback)),
      requestedPts_(AV_NOPTS_VALUE), shownBegin_(AV_NOPTS_VALUE), shownEnd_(AV_NOPTS_VALUE),
      lastSeekTarget_(AV_NOPTS_VALUE), failedAt_(AV_NOPTS_VALUE), posts_(std::make_unique<DelayedCallerProxy>())
{
    decodeThread_ = std::thread([this] { DecodeThread(); });
    scaleThread_ = std::thread([this] { ScaleThread(); });
    InitFFmpeg();
}

VideoFrameCachingThread::~VideoFrameCachingThread()
{
    posts_->Cancel();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    decodeCondition_.notify_one();
    scaleCondition_.notify_one();
    decodeThread_.join();
    scaleThread_.join();
    cache_.clear();
}

int64_t VideoFrameCachingThread::Second() const
{
    const AVRational base = extractor_->Stream()->time_base;
    return base.den / base.num;
}

void VideoFrameCachingThread::SetImageSize(int width, int height)
{
    std::lock_guard<std::mutex> lock(mutex_);
    imageWidth_ = width;
    imageHeight_ = height;
    // A scaler waiting for a box it can draw into goes on.
    scaleCondition_.notify_one();
}

void VideoFrameCachingThread::SetTime(double seconds)
{
    const AVStream* stream = extractor_->Stream();
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const int64_t pts = static_cast<int64_t>(seconds / av_q2d(stream->time_base)) + start;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pts == requestedPts_)
            return;
        requestedPts_ = pts;
    }
    decodeCondition_.notify_one();
    DeliverFrame();
}

double VideoFrameCachingThread::Rotation() const
{
    return DisplayRotationDegrees(extractor_->Stream());
}

double VideoFrameCachingThread::DisplayWidth() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return displayWidth_;
}

double VideoFrameCachingThread::DisplayHeight() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return displayHeight_;
}

bool VideoFrameCachingThread::DeliverFrame()
{
    wxImage picture;
    int64_t begin = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t requested = requestedPts_;
        if (shownBegin_ != AV_NOPTS_VALUE && shownBegin_ <= requested && requested < shownEnd_)
            return true;
        for (size_t i = 0; i < cache_.size(); ++i) {
            const Entry& entry = *cache_[i];
            const int64_t entryEnd = i + 1 < cache_.size() ? cache_[i + 1]->pts : entry.pts + entry.duration;
            if (entry.pts <= requested && requested < entryEnd) {
                picture = entry.picture;
                begin = entry.pts;
                end = entryEnd;
                break;
            }
        }
    }
    if (!picture.IsOk())
        return false;
    shownBegin_ = begin;
    shownEnd_ = end;
    callback_(picture);
    return true;
}

int VideoFrameCachingThread::DecodeSeeks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return decodeSeeks_;
}

std::vector<int64_t> VideoFrameCachingThread::CachedPts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int64_t> pts;
    for (const auto& entry : cache_)
        pts.push_back(entry->pts);
    return pts;
}

void VideoFrameCachingThread::DecodeThread()
{
    ConfigureNewThread("VideoFrameCachingThread::DecodeThread()", NewThreadQOS::UserInitiated);
    const int64_t second = Second();
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        decodeCondition_.wait(lock, [&] {
            if (quit_)
                return true;
            if (requestedPts_ == AV_NOPTS_VALUE || requestedPts_ == failedAt_)
                return false;
            return !(!cache_.empty() && cache_.front()->pts <= requestedPts_ &&
                     cache_.back()->pts > requestedPts_ + second);
        });
        if (quit_)
            return;
        const bool seek = !(!cache_.empty() && cache_.front()->pts <= requestedPts_ &&
                            (requestedPts_ < cache_.back()->pts + second ||
                             (lastSeekTarget_ != AV_NOPTS_VALUE && requestedPts_ <= lastSeekTarget_ + second)));
        if (seek) {
            lastSeekTarget_ = requestedPts_;
            ++decodeSeeks_;
        }
        const int64_t requested = requestedPts_;
        lock.unlock();
        try {
            if (seek)
                extractor_->Seek(requested);
            AVFrameVal frame;
            if (!extractor_->NextFrame(frame))
                throw std::runtime_error("DecodeThread: ReceiveFrame failed");
            if (frame->width != 0)
                InsertFrame(frame.Get(), seek);
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "Failed fetching video frame: " << e;
            std::lock_guard<std::mutex> relock(mutex_);
            failedAt_ = requested;
        }
    }
}

void VideoFrameCachingThread::InsertFrame(AVFrame* frame, bool seeked)
{
    auto entry = std::make_unique<Entry>();
    entry->pts = frame->pts;
    entry->duration = FrameDuration(frame);
    entry->frame = av_frame_clone(frame);
    if (!entry->frame)
        throw AVError("AVFrameVal::Clone(), av_frame_clone", AVERROR(ENOMEM));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        displayWidth_ = frame->width;
        displayHeight_ = frame->height;
        if (seeked)
            cache_.clear();
        cache_.push_back(std::move(entry));
        failedAt_ = AV_NOPTS_VALUE;
        EvictOldFrames();
    }
    scaleCondition_.notify_one();
}

void VideoFrameCachingThread::EvictOldFrames()
{
    // Frames without time stamps say nothing about how far back they lie.
    if (cache_.back()->pts == AV_NOPTS_VALUE)
        return;
    const int64_t second = Second();
    const int64_t limit = requestedPts_ - second;
    while (cache_.size() > 1 && cache_.front()->pts < limit && cache_.front()->pts < cache_.back()->pts - second)
        cache_.erase(cache_.begin());
}

void VideoFrameCachingThread::ScaleThread()
{
    ConfigureNewThread("VideoFrameCachingThread::ScaleThread()", NewThreadQOS::UserInitiated);
    for (;;) {
        try {
            AVFrameVal reference;
            size_t index = 0;
            int64_t firstPts = 0;
            int width = 0, height = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    if (quit_)
                        return;
                    auto it = std::find_if(cache_.begin(), cache_.end(), [](const auto& e) { return e->frame != nullptr; });
                    // A window not laid out yet asks for an empty box: scaling into
                    // it fails at once, and trying again would spin until it grows.
                    const bool drawable = imageWidth_ > 0 && imageHeight_ > 0;
                    if (drawable && it != cache_.end() && (*it)->pts != AV_NOPTS_VALUE) {
                        ThrowIfAVError("av_frame_ref", av_frame_ref(reference.Get(), (*it)->frame));
                        index = static_cast<size_t>(it - cache_.begin());
                        firstPts = cache_.front()->pts;
                        width = imageWidth_;
                        height = imageHeight_;
                        break;
                    }
                    scaleCondition_.wait(lock);
                }
            }
            wxImage picture = extractor_->ScaleFrame(reference, width, height);
            reference = AVFrameVal();
            if (!picture.IsOk())
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!cache_.empty() && cache_.front()->pts == firstPts && index < cache_.size()) {
                    Entry& entry = *cache_[index];
                    av_frame_free(&entry.frame);
                    entry.picture = picture;
                }
            }
            posts_->Call([this] { DeliverFrame(); });
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "ScaleThread failed: " << e;
        }
    }
}

} // namespace PN
