/*
 * Turns decoded video frames into wxImages. ScaleFrame fits a frame into a box with a swscale
 * context that it keeps between calls and rebuilds when the target size changes. It then hands the
 * packed RGB24 result to ImageFromRGBFrame, which copies the pixels into a block that the image
 * takes over.
 */
#include "FileFormats/Video/RGBImage.h"

#include "FileFormats/Video/FFmpegUtils.h"
#include "FileFormats/Video/VideoFrameExtractor.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <wx/image.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace PN {

void ImageFromRGBFrame(wxImage& image, const AVFrame* frame)
{
    const size_t bytes = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 3;
    // wxImage frees its pixels with free().
    auto* pixels = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (!pixels)
        throw std::bad_alloc();
    std::memcpy(pixels, frame->data[0], bytes);
    // The last argument (static data false) passes ownership of the malloc'd block to the image,
    // so it must not be freed here.
    image = wxImage(frame->width, frame->height, pixels, false);
}

wxImage* ImageOrNull(wxImage* image)
{
    return image && image->IsOk() ? image : nullptr;
}

// The extractor's one use of the toolkit's pictures, here with the window's
// code rather than with the decoding a script run uses too.
wxImage VideoFrameExtractor::ScaleFrame(const AVFrameVal& frameVal, int maxWidth, int maxHeight)
{
    const AVFrame* frame = frameVal.Get();
    int width = maxWidth;
    // Tries the full width first and falls back to the full height. 1920x1080 in a 400x400 box
    // gives 400x225; in a 400x200 box the height 225 is too much, so it becomes 355x200.
    int height = frame->height * maxWidth / frame->width;
    if (maxHeight <= height) {
        width = frame->width * maxHeight / frame->height;
        height = maxHeight;
    }
    // A swscale context is bound to its output size, so another size needs a new one.
    if (scaler_ && (scalerWidth_ != width || scalerHeight_ != height)) {
        cleanup_.FreeNow(scaler_);
        scaler_ = nullptr;
    }
    if (!scaler_) {
        scaler_ = cleanup_.Add(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                              width, height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler_)
            throw AVError("sws_getContext", AVERROR(ENOMEM));
        scalerWidth_ = width;
        scalerHeight_ = height;
    }
    // Alignment 1 leaves no padding between rows, as the single memcpy in ImageFromRGBFrame
    // requires.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, height, 1);
    ThrowIfAVError("av_image_get_buffer_size", size);
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    AVFrameVal rgb;
    ThrowIfAVError("av_image_fill_arrays", av_image_fill_arrays(rgb->data, rgb->linesize, buffer.data(),
                                                                AV_PIX_FMT_RGB24, width, height, 1));
    sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, rgb->data, rgb->linesize);
    rgb->width = width;
    rgb->height = height;
    wxImage image;
    // The frame's planes point into the local buffer, so the pixels must be copied before
    // returning.
    ImageFromRGBFrame(image, rgb.Get());
    return image;
}

} // namespace PN
