#pragma once
// Decoded video frames as JPEG pictures, one packet a frame, through FFmpeg's
// MJPEG encoder. The converter follows its frames: the first frame, and every
// frame of another size or pixel format, rebuilds the encoder (and the colour
// converter when the frame is not already full-range 4:2:0).

#include "FileFormats/Video/FFmpegValues.h"

#include <memory>

struct AVCodecContext;
struct AVPacket;
struct SwsContext;

namespace PN {

class JPEGConverter {
public:
    // Empty: builds itself on the first Convert.
    JPEGConverter();
    // Throws runtime_error without an MJPEG encoder, AVError when a call fails.
    JPEGConverter(int width, int height, int sourceFormat);
    ~JPEGConverter();
    JPEGConverter(JPEGConverter&& other) noexcept;
    JPEGConverter& operator=(JPEGConverter&& other) noexcept;
    JPEGConverter(const JPEGConverter&) = delete;
    JPEGConverter& operator=(const JPEGConverter&) = delete;

    void swap(JPEGConverter& other) noexcept;

    // The frame's JPEG picture; the caller frees the packet (av_packet_free).
    // A failure while rebuilding for a new size leaves the previous encoder.
    AVPacket* Convert(const AVFrameVal& frame);

    bool HasScaler() const { return scaler_ != nullptr; }
    // How many encoders this converter has built, for the tests.
    int Builds() const { return builds_; }

private:
    std::unique_ptr<AVCleanup> cleanup_;
    AVCodecContext* encoder_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int sourceFormat_ = 0;
    int nextPts_ = 0;
    int builds_ = 0;
};

} // namespace PN
