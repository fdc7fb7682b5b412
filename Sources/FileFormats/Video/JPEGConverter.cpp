/*
 * Encodes decoded frames one at a time with FFmpeg's MJPEG encoder and rebuilds itself when a
 * frame no longer matches the size or pixel format it was built for. Convert sends a matching
 * frame directly, or first scales it into a temporary full-range 4:2:0 picture, then collects one
 * packet. The encoder and scaler are raw pointers registered with cleanup_, so swap has to
 * exchange all of them together; moving and rebuilding both rest on it.
 */
#include "FileFormats/Video/JPEGConverter.h"

#include "FileFormats/Video/FFmpegUtils.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace PN {

JPEGConverter::JPEGConverter() : cleanup_(std::make_unique<AVCleanup>()) {}

// Delegating first makes the object count as constructed, so a throw further down still runs the
// destructor and releases what cleanup_ already holds.
JPEGConverter::JPEGConverter(int width, int height, int sourceFormat) : JPEGConverter()
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        throw std::runtime_error("JPEGConverter: Couldn't find output codec");
    encoder_ = cleanup_->Add(avcodec_alloc_context3(codec));
    if (!encoder_)
        throw AVError("JPEGConverter, avcodec_alloc_context3", AVERROR(ENOMEM));
    encoder_->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder_->width = width;
    encoder_->height = height;
    encoder_->time_base = AVRational{1, 1000};
    ThrowIfAVError("JPEGConverter, avcodec_open2", avcodec_open2(encoder_, codec, nullptr));
    // A null scaler is what tells Convert to send the frame unconverted.
    if (sourceFormat != encoder_->pix_fmt) {
        scaler_ = cleanup_->Add(sws_getContext(width, height, static_cast<AVPixelFormat>(sourceFormat), width, height,
                                               AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler_)
            throw AVError("JPEGConverter, sws_getContext", AVERROR(ENOMEM));
    }
    sourceFormat_ = sourceFormat;
    builds_ = 1;
}

JPEGConverter::~JPEGConverter() = default;

JPEGConverter::JPEGConverter(JPEGConverter&& other) noexcept : JPEGConverter()
{
    swap(other);
}

JPEGConverter& JPEGConverter::operator=(JPEGConverter&& other) noexcept
{
    // The old encoder passes to `other` and lives until that object is destroyed or reused.
    swap(other);
    return *this;
}

void JPEGConverter::swap(JPEGConverter& other) noexcept
{
    std::swap(cleanup_, other.cleanup_);
    std::swap(encoder_, other.encoder_);
    std::swap(scaler_, other.scaler_);
    std::swap(sourceFormat_, other.sourceFormat_);
    std::swap(nextPts_, other.nextPts_);
    std::swap(builds_, other.builds_);
}

AVPacket* JPEGConverter::Convert(const AVFrameVal& frameVal)
{
    const AVFrame* frame = frameVal.Get();
    if (!encoder_ || frame->width != encoder_->width || frame->height != encoder_->height ||
        frame->format != sourceFormat_) {
        // Built apart from this object, so a throwing constructor leaves the members untouched.
        // After the swap, `rebuilt` holds the old encoder and releases it at the end of the block.
        JPEGConverter rebuilt(frame->width, frame->height, frame->format);
        // The new converter starts at 1, so a total of 2 becomes 3 once it is swapped in.
        rebuilt.builds_ += builds_;
        swap(rebuilt);
    }
    if (scaler_) {
        AVFrameVal converted;
        AVFrame* out = converted.Get();
        out->pts = nextPts_++;
        out->width = frame->width;
        out->height = frame->height;
        out->format = encoder_->pix_fmt;
        const int size = av_image_get_buffer_size(encoder_->pix_fmt, frame->width, frame->height, 1);
        ThrowIfAVError("JPEGConverter, av_image_get_buffer_size", size);
        // The planes of `out` point into this buffer, so it has to live until avcodec_send_frame
        // has returned. The size and the plane layout must use the same alignment of 1.
        std::unique_ptr<uint8_t, void (*)(void*)> buffer(static_cast<uint8_t*>(av_malloc(size)), av_free);
        if (!buffer)
            throw AVError("JPEGConverter, av_malloc", AVERROR(ENOMEM));
        ThrowIfAVError("JPEGConverter, av_image_fill_arrays",
                       av_image_fill_arrays(out->data, out->linesize, buffer.get(), encoder_->pix_fmt, frame->width,
                                            frame->height, 1));
        sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
        ThrowIfAVError("JPEGConverter, avcodec_send_frame", avcodec_send_frame(encoder_, out));
    } else {
        ThrowIfAVError("JPEGConverter, avcodec_send_frame", avcodec_send_frame(encoder_, frame));
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        throw AVError("JPEGConverter, av_packet_alloc", AVERROR(ENOMEM));
    // One frame in must give one packet out at once; an encoder asking for more input is treated
    // as an error like any other.
    const int received = avcodec_receive_packet(encoder_, packet);
    if (received < 0) {
        // The packet reaches the caller only on success, so it is freed here before the throw.
        av_packet_free(&packet);
        throw AVError("JPEGConverter, avcodec_receive_packet", received);
    }
    return packet;
}

} // namespace PN
