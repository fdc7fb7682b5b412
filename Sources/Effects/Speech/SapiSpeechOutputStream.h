#pragma once
// The sink the speech engine writes into: 16-bit little-endian mono samples as
// bytes, delivered to a ring buffer as floats (sample / 32768). A write may end
// in the middle of a sample; its odd byte waits for the next write.
//
//   SapiSpeechOutputStream stream(ring);
//   stream.Write(bytes, 3, &written); // one sample to the ring, one byte kept
//
// A write waits while the ring is full, and fails once the ring is closed (the
// reader has gone): that is how a stopped source ends its synthesis.

#include "Effects/Speech/SapiResult.h"

#include <cstdint>
#include <vector>

namespace PN {

class RingBuffer;

class SapiSpeechOutputStream {
public:
    // The stream's declared format: PCM, mono, 16 bits at the ring's rate.
    struct WaveFormat {
        std::uint16_t formatTag = 1;
        std::uint16_t channels = 1;
        std::uint32_t samplesPerSecond = 0;
        std::uint32_t averageBytesPerSecond = 0;
        std::uint16_t blockAlign = 2;
        std::uint16_t bitsPerSample = 16;
        std::uint16_t extraSize = 0;
    };

    // The ring must outlive the stream.
    explicit SapiSpeechOutputStream(RingBuffer& destination);

    // Sets *written to 0, then: null data with a size gives kHRPointer; a size of
    // 0 gives kHROk; a closed ring, or one that takes fewer samples than offered,
    // gives kHRFail. Otherwise every whole sample goes to the ring, *written is
    // the size and the result kHROk. `written` may be null.
    HResult Write(const void* data, std::uint32_t size, std::uint32_t* written);

    // Bytes taken as whole samples so far.
    std::int64_t Position() const { return position_; }
    // The odd byte waiting for its partner (0 or 1).
    int PendingByteCount() const { return static_cast<int>(pending_.size()); }
    const WaveFormat& Format() const { return format_; }

private:
    RingBuffer& destination_;
    WaveFormat format_;
    std::int64_t position_ = 0;
    std::vector<unsigned char> pending_;
    std::vector<float> floats_; // one write's samples; only grows
};

} // namespace PN
