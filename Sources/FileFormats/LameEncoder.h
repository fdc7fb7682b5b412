#pragma once
// MP3 encoding through LAME, block by block, for exports and the remote
// stream alike. Samples come as floats in -1 to 1, one buffer a channel.

#include <cstddef>
#include <vector>

struct lame_global_struct;

namespace PN {

class LameEncoder {
public:
    enum class Mode { mono, stereo, jointStereo };
    struct Settings {
        int channels = 2; // one or two
        int frameRate = 44100;
        int kbps = 128;
        Mode mode = Mode::jointStereo;
        int quality = 5; // LAME's, 0 (best) to 9
        bool vbr = false;
        int vbrQuality = 4;
        // LAME keeps the stream's first frame free for the information frame.
        bool infoFrame = true;
    };

    // The most frames one Encode takes.
    static constexpr int kBlockFrames = 4096;

    // Throws std::runtime_error "lame_init_params failed".
    explicit LameEncoder(const Settings& settings);
    ~LameEncoder();
    LameEncoder(const LameEncoder&) = delete;
    LameEncoder& operator=(const LameEncoder&) = delete;

    // Encodes `frames` frames (right is ignored for one channel); the bytes
    // made, in Output(), until the next call. Throws std::runtime_error
    // "lame_encode_buffer_float failed".
    size_t Encode(const float* left, const float* right, int frames);
    // The same for samples already multiplied by kInputScale, as LAME takes
    // them (exactly what Encode hands it for the same samples).
    static constexpr float kInputScale = 32768.0f;
    size_t EncodeScaled(const float* left, const float* right, int frames);
    // What LAME still holds, in Output(). Throws "lame_encode_flush failed".
    size_t Flush();
    const unsigned char* Output() const { return output_.data(); }

    // After Flush: the information frame, with the exact length and the
    // encoder's delay and padding, to be written over the stream's first frame.
    // Throws "lame_get_lametag_frame failed".
    std::vector<unsigned char> InfoFrame();

    // The parameters LAME settled on, for sizes computed in advance.
    int OutFrameRate() const;
    int FrameSize() const;
    int EncoderDelay() const;
    int Kbps() const;

private:
    lame_global_struct* lame_ = nullptr;
    std::vector<float> left_, right_;
    std::vector<unsigned char> output_;
};

} // namespace PN
