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
    // Which frame this is to a scaler that let go of the lock: eviction and
    // seeks move entries, and a seek can bring the same time stamp back.
    uint64_t serial;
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
      lastSeekTarget_(AV_NOPTS_VALUE), settledAt_(AV_NOPTS_VALUE), posts_(std::make_unique<DelayedCallerProxy>())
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
        settledAt_ = AV_NOPTS_VALUE;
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
        // After the movie's end its last picture stays, rather than whatever
        // time was shown before.
        if (!picture.IsOk() && atEnd_ && !cache_.empty() && cache_.front()->pts <= requested) {
            const Entry& last = *cache_.back();
            if (last.pts != AV_NOPTS_VALUE && requested >= last.pts + last.duration) {
                picture = last.picture;
                begin = last.pts;
                end = INT64_MAX;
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

bool VideoFrameCachingThread::NeedsDecoding() const
{
    if (requestedPts_ == AV_NOPTS_VALUE || requestedPts_ == settledAt_)
        return false;
    if (cache_.empty() || cache_.front()->pts > requestedPts_)
        return true;
    // A drained decoder has nothing after the cache's last frame: a time at
    // or after the cache's start is in it or past the movie's end.
    if (atEnd_)
        return false;
    return cache_.back()->pts <= requestedPts_ + Second();
}

void VideoFrameCachingThread::DecodeThread()
{
    ConfigureNewThread("VideoFrameCachingThread::DecodeThread()", NewThreadQOS::UserInitiated);
    const int64_t second = Second();
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        decodeCondition_.wait(lock, [&] { return quit_ || NeedsDecoding(); });
        if (quit_)
            return;
        const int64_t requested = requestedPts_;
        // Decoding on is cheaper than seeking while the time lies a little
        // ahead of the cache, or ahead of a seek still decoding towards it.
        const bool seek = mustSeek_ || cache_.empty() || cache_.front()->pts > requested ||
                          !(requested < cache_.back()->pts + second ||
                            (lastSeekTarget_ != AV_NOPTS_VALUE && requested <= lastSeekTarget_ + second));
        if (seek) {
            lastSeekTarget_ = requested;
            ++decodeSeeks_;
            mustSeek_ = false;
            atEnd_ = false;
            clearOnInsert_ = true;
        }
        lock.unlock();
        try {
            AVFrameVal frame;
            const bool decoded =
                seek ? extractor_->SeekAndDecode(requested, requested, frame) : extractor_->NextFrame(frame);
            if (!decoded)
                ReachedEnd(requested);
            else if (frame->width != 0)
                InsertFrame(frame.Get(), seek, requested);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> relock(mutex_);
            if (!failureLogged_)
                PN_LOG_ERROR << "Failed fetching video frame: " << e;
            failureLogged_ = true;
            settledAt_ = requested;
            mustSeek_ = true;
        }
    }
}

void VideoFrameCachingThread::ReachedEnd(int64_t requested)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        atEnd_ = true;
        // A seek that found nothing to decode leaves no frame of the old place
        // to pass for the movie's last.
        if (clearOnInsert_)
            cache_.clear();
        clearOnInsert_ = false;
        const bool inside = !cache_.empty() && cache_.front()->pts <= requested &&
                            (cache_.back()->pts == AV_NOPTS_VALUE ||
                             requested < cache_.back()->pts + cache_.back()->duration);
        if (!inside) {
            settledAt_ = requested;
            const AVRational base = extractor_->Stream()->time_base;
            if (cache_.empty())
                PN_LOG_ERROR << "Failed fetching video frame: the movie has no picture at or after "
                             << requested * av_q2d(base) << " s";
            else if (cache_.front()->pts <= requested)
                PN_LOG_ERROR << "Failed fetching video frame: the movie ends at "
                             << (cache_.back()->pts + cache_.back()->duration) * av_q2d(base) << " s, before "
                             << requested * av_q2d(base) << " s";
        }
    }
    // The last picture may have been made, and offered in vain, before the
    // end was known: a time past the end gets it now.
    posts_->Call([this] { DeliverFrame(); });
}

void VideoFrameCachingThread::InsertFrame(AVFrame* frame, bool seeked, int64_t requested)
{
    auto entry = std::make_unique<Entry>();
    entry->pts = frame->pts;
    entry->duration = FrameDuration(frame);
    entry->frame = av_frame_clone(frame);
    if (!entry->frame)
        throw AVError("AVFrameVal::Clone(), av_frame_clone", AVERROR(ENOMEM));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entry->serial = nextSerial_++;
        displayWidth_ = frame->width;
        displayHeight_ = frame->height;
        if (clearOnInsert_)
            cache_.clear();
        clearOnInsert_ = false;
        // Even backed off as far as the movie goes, the seek began after the
        // time: seeking again would land there again, for ever.
        if (seeked && frame->pts != AV_NOPTS_VALUE && frame->pts > requested)
            settledAt_ = requested;
        cache_.push_back(std::move(entry));
        failureLogged_ = false;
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

VideoFrameCachingThread::Entry* VideoFrameCachingThread::NextToScale() const
{
    // Pictures are made for the requested time first and then onwards from
    // it, so a cursor that moves does not wait for the frames between the key
    // frame a seek landed on and itself.
    Entry* ahead = nullptr;
    Entry* behind = nullptr;
    for (size_t i = 0; i < cache_.size(); ++i) {
        Entry* entry = cache_[i].get();
        // Frames without time stamps cannot be placed, so they are not shown.
        if (!entry->frame || entry->pts == AV_NOPTS_VALUE)
            continue;
        const int64_t entryEnd = i + 1 < cache_.size() ? cache_[i + 1]->pts : entry->pts + entry->duration;
        if (entry->pts <= requestedPts_ && requestedPts_ < entryEnd)
            return entry;
        if (entry->pts > requestedPts_ && !ahead)
            ahead = entry;
        if (entry->pts < requestedPts_ && !behind)
            behind = entry;
    }
    return ahead ? ahead : behind;
}

void VideoFrameCachingThread::ScaleThread()
{
    ConfigureNewThread("VideoFrameCachingThread::ScaleThread()", NewThreadQOS::UserInitiated);
    for (;;) {
        uint64_t serial = 0;
        try {
            AVFrameVal reference;
            int width = 0, height = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    if (quit_)
                        return;
                    // A window not laid out yet asks for an empty box: scaling into
                    // it fails at once, and trying again would spin until it grows.
                    const bool drawable = imageWidth_ > 0 && imageHeight_ > 0;
                    Entry* entry = drawable ? NextToScale() : nullptr;
                    if (entry) {
                        ThrowIfAVError("av_frame_ref", av_frame_ref(reference.Get(), entry->frame));
                        serial = entry->serial;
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
                throw std::runtime_error("no picture from the scaler");
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& entry : cache_)
                    if (entry->serial == serial) {
                        av_frame_free(&entry->frame);
                        entry->picture = picture;
                        break;
                    }
            }
            posts_->Call([this] { DeliverFrame(); });
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "ScaleThread failed: " << e;
            // The frame that failed is let go: taking it again would fail again, for ever.
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& entry : cache_)
                if (entry->serial == serial && entry->frame)
                    av_frame_free(&entry->frame);
        }
    }
}

} // namespace PN
