/*
 * Wraps one LAME encoder: the constructor sets it up, EncodeScaled turns blocks of samples into
 * MP3 bytes, and Flush drains the frames LAME still holds. Encode only scales its input into left_
 * and right_ and hands it on to EncodeScaled. The encoding calls and Flush share output_, so the
 * bytes of one call must be taken before the next overwrites them.
 */
#include "FileFormats/LameEncoder.h"

#include "Utils/Assert.h"

#include <lame/lame.h>

#include <algorithm>
#include <stdexcept>

namespace PN {
namespace {

// LAME's worst case for one call: 1.25 × samples + 7200 bytes.
constexpr size_t kOutputBytes = LameEncoder::kBlockFrames * 5 / 4 + 7200;
// lame_encode_buffer_float takes samples in the 16-bit range.
constexpr float kLameScale = LameEncoder::kInputScale;

MPEG_mode LameMode(LameEncoder::Mode mode)
{
    switch (mode) {
    case LameEncoder::Mode::mono:
        return MONO;
    case LameEncoder::Mode::stereo:
        return STEREO;
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    case LameEncoder::Mode::jointStereo:
        break;
    }
    return JOINT_STEREO;
}

} // namespace

LameEncoder::LameEncoder(const Settings& settings)
    : left_(kBlockFrames), right_(kBlockFrames), output_(kOutputBytes)
{
    lame_ = lame_init();
    if (!lame_)
        throw std::runtime_error("lame_init_params failed");
    lame_set_num_channels(lame_, settings.channels);
    lame_set_in_samplerate(lame_, settings.frameRate);
    lame_set_brate(lame_, settings.kbps);
    // One channel overrides the requested mode, whose default is joint stereo.
    lame_set_mode(lame_, settings.channels == 1 ? MONO : LameMode(settings.mode));
    lame_set_quality(lame_, settings.quality);
    if (settings.vbr) {
        lame_set_VBR(lame_, vbr_default);
        lame_set_VBR_q(lame_, settings.vbrQuality);
    }
    lame_set_bWriteVbrTag(lame_, settings.infoFrame ? 1 : 0);
    if (lame_init_params(lame_) < 0) {
        // The destructor does not run when a constructor throws, so the handle is closed here.
        lame_close(lame_);
        throw std::runtime_error("lame_init_params failed");
    }
}

LameEncoder::~LameEncoder()
{
    lame_close(lame_);
}

size_t LameEncoder::Encode(const float* left, const float* right, int frames)
{
    PN_ASSERT(frames >= 0 && frames <= kBlockFrames).Value("frames", frames);
    // Keeps the copies inside the block buffers should execution go on past the assertion.
    frames = std::clamp(frames, 0, kBlockFrames);
    const bool mono = lame_get_num_channels(lame_) == 1;
    auto scale = [](float v) { return v * kLameScale; };
    std::transform(left, left + frames, left_.begin(), scale);
    if (!mono)
        std::transform(right, right + frames, right_.begin(), scale);
    return EncodeScaled(left_.data(), mono ? left_.data() : right_.data(), frames);
}

size_t LameEncoder::EncodeScaled(const float* left, const float* right, int frames)
{
    PN_ASSERT(frames >= 0 && frames <= kBlockFrames).Value("frames", frames);
    frames = std::clamp(frames, 0, kBlockFrames);
    // Callers may pass a null right buffer for one channel; LAME then gets the left one twice.
    if (lame_get_num_channels(lame_) == 1)
        right = left;
    // A full block needs at most 4096 × 5 / 4 + 7200 = 12320 bytes, the size of output_. A result
    // of 0 is normal: LAME has buffered the samples without completing a frame.
    const int bytes = lame_encode_buffer_float(lame_, left, right, frames, output_.data(), int(output_.size()));
    if (bytes < 0)
        throw std::runtime_error("lame_encode_buffer_float failed");
    return size_t(bytes);
}

size_t LameEncoder::Flush()
{
    const int bytes = lame_encode_flush(lame_, output_.data(), int(output_.size()));
    if (bytes < 0)
        throw std::runtime_error("lame_encode_flush failed");
    return size_t(bytes);
}

std::vector<unsigned char> LameEncoder::InfoFrame()
{
    std::vector<unsigned char> frame(2880);
    const size_t size = lame_get_lametag_frame(lame_, frame.data(), frame.size());
    // For a buffer that is too small LAME returns the size it needs and fills nothing. Without an
    // information frame it returns 0, and the caller gets an empty vector.
    if (size > frame.size())
        throw std::runtime_error("lame_get_lametag_frame failed");
    frame.resize(size);
    return frame;
}

int LameEncoder::OutFrameRate() const { return lame_get_out_samplerate(lame_); }
int LameEncoder::FrameSize() const { return lame_get_framesize(lame_); }
int LameEncoder::EncoderDelay() const { return lame_get_encoder_delay(lame_); }
int LameEncoder::Kbps() const { return lame_get_brate(lame_); }

} // namespace PN
