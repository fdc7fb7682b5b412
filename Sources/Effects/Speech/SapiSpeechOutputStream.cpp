/*
 * Converts a speech engine's bytes into float samples for a ring buffer, carrying a split sample
 * over to the next write.
 */
#include "Effects/Speech/SapiSpeechOutputStream.h"

#include "SoundFile/RingBuffer.h"

#include <cmath>

namespace PN {

SapiSpeechOutputStream::SapiSpeechOutputStream(RingBuffer& destination)
    : destination_(destination)
{
    format_.samplesPerSecond = static_cast<std::uint32_t>(std::lround(destination.FrameRate()));
    format_.averageBytesPerSecond = format_.samplesPerSecond * format_.blockAlign;
}

HResult SapiSpeechOutputStream::Write(const void* data, std::uint32_t size, std::uint32_t* written)
{
    if (written)
        *written = 0;
    if (!data && size != 0)
        return kHRPointer;
    if (size == 0)
        return kHROk;
    // A closed ring still takes frames while it has room; nobody would read them.
    if (destination_.IsClosed())
        return kHRFail;

    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t used = 0;
    floats_.clear();
    if (!pending_.empty()) {
        // The kept byte is the low half and the first new byte the high half: 0x00 then 0x40 gives
        // 16384, hence 0.5.
        floats_.push_back(static_cast<float>(static_cast<std::int16_t>(pending_[0] | (bytes[0] << 8))) / 32768.0f);
        used = 1;
    }
    for (; used + 2 <= size; used += 2)
        floats_.push_back(static_cast<float>(static_cast<std::int16_t>(bytes[used] | (bytes[used + 1] << 8))) /
                          32768.0f);
    const SampleTime offered = static_cast<SampleTime>(floats_.size());
    if (offered > 0 && destination_.AcceptSamples(floats_.data(), offered) < offered)
        return kHRFail;

    // The kept byte is replaced only after the ring has taken every sample, so a failed write
    // leaves pending_ and position_ as they were.
    pending_.clear();
    if (used < size)
        pending_.push_back(bytes[used]);
    position_ += offered * 2;
    if (written)
        *written = size;
    return kHROk;
}

} // namespace PN
