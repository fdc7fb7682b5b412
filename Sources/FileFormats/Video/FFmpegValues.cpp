/*
 * Ties the lifetime of FFmpeg objects to C++ objects. AVFrameVal and AVPacketVal each own one
 * object, and moving from them leaves null behind, which their destructors accept. AVCleanup
 * instead maps addresses to freeing calls: Add stores one, FreeNow runs it early, and the
 * destructor runs those that remain.
 */
#include "FileFormats/Video/FFmpegValues.h"

#include "FileFormats/Video/FFmpegUtils.h"
#include "Utils/Assert.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace PN {

namespace {
AVFrame* AllocateFrame()
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        throw AVError("AVFrameVal, av_frame_alloc", AVERROR(ENOMEM));
    return frame;
}
} // namespace

AVFrameVal::AVFrameVal() : frame_(AllocateFrame()) {}

AVFrameVal::AVFrameVal(const AVFrameVal& other) : frame_(nullptr)
{
    if (other.frame_ && other.frame_->width != 0) {
        // Cloning adds a reference to the same buffers and copies no pixels, so writing through
        // one holder could show in the other.
        frame_ = av_frame_clone(other.frame_);
        if (!frame_)
            throw AVError("AVFrameVal, av_frame_clone", AVERROR(ENOMEM));
    } else {
        frame_ = AllocateFrame();
    }
}

AVFrameVal::~AVFrameVal()
{
    if (frame_)
        av_frame_free(&frame_);
}

AVFrame* AVFrameVal::Clone() const
{
    // There is no null check here, so the holder must not have been moved from.
    AVFrame* copy = av_frame_clone(frame_);
    if (!copy)
        throw AVError("AVFrameVal::Clone(), av_frame_clone", AVERROR(ENOMEM));
    return copy;
}

AVPacketVal::AVPacketVal() : packet_(av_packet_alloc())
{
    if (!packet_)
        throw AVError("AVPacketVal, av_packet_alloc", AVERROR(ENOMEM));
}

AVPacketVal& AVPacketVal::operator=(AVPacketVal&& other) noexcept
{
    if (this != &other) {
        // Set frees the packet held so far. Clearing the source afterwards leaves a single owner,
        // so the packet is not freed twice.
        Set(other.packet_);
        other.packet_ = nullptr;
    }
    return *this;
}

AVPacketVal::~AVPacketVal()
{
    if (packet_)
        av_packet_free(&packet_);
}

void AVPacketVal::Set(AVPacket* packet)
{
    // Setting the packet already held must not free it, or packet_ would dangle.
    if (packet_ && packet_ != packet)
        av_packet_free(&packet_);
    packet_ = packet;
}

unsigned char* AVPacketVal::Data() const
{
    return packet_ ? packet_->data : nullptr;
}

int AVPacketVal::Size() const
{
    return packet_ ? packet_->size : 0;
}

AVCleanup::~AVCleanup()
{
    for (auto it = cleanup_.rbegin(); it != cleanup_.rend(); ++it)
        it->second();
}

void AVCleanup::Register(void* address, boost::function<void()> cleanup)
{
    // Replacing an entry drops the earlier freeing call without running it.
    cleanup_[address] = std::move(cleanup);
}

SwsContext* AVCleanup::Add(SwsContext* context)
{
    if (context)
        Register(context, [context] { sws_freeContext(context); });
    return context;
}

AVFrame* AVCleanup::Add(AVFrame* frame)
{
    // av_frame_free clears the pointer it is given, here the lambda's own copy, hence mutable. The
    // caller's pointer keeps the old address after FreeNow.
    if (frame)
        Register(frame, [frame]() mutable { av_frame_free(&frame); });
    return frame;
}

AVPacket* AVCleanup::Add(AVPacket* packet)
{
    if (packet)
        Register(packet, [packet]() mutable { av_packet_free(&packet); });
    return packet;
}

AVCodecContext* AVCleanup::Add(AVCodecContext* context)
{
    if (context)
        Register(context, [context]() mutable { avcodec_free_context(&context); });
    return context;
}

AVFormatContext* AVCleanup::Add(AVFormatContext* context)
{
    if (context)
        Register(context, [context]() mutable { avformat_close_input(&context); });
    return context;
}

AVDictionary* AVCleanup::Add(AVDictionary* dictionary)
{
    // FFmpeg calls that take an AVDictionary** may free the dictionary and store another, which
    // would leave the address registered here stale.
    if (dictionary)
        Register(dictionary, [dictionary]() mutable { av_dict_free(&dictionary); });
    return dictionary;
}

void AVCleanup::FreeNow(void* address)
{
    auto it = cleanup_.find(address);
    PN_ASSERT(it != cleanup_.end());
    if (it == cleanup_.end())
        return;
    // The entry is removed before the call runs, so the destructor cannot free the object again.
    boost::function<void()> cleanup = std::move(it->second);
    cleanup_.erase(it);
    cleanup();
}

} // namespace PN
