/*
 * Serves a node's sound as WAV bytes from any offset, converting samples only when they are read.
 * The constructor builds the header and trailer once, so the layout (header, sample data, trailer)
 * and the total size are fixed before the first read. GetBytes finds the part an offset falls in
 * and runs on through the rest, fetching blocks of floats, converting them with ConvertSamples and
 * copying out the bytes asked for. The float and byte buffers are members reused by each call, so
 * two calls must not overlap.
 */
#include "HTTPServer/StreamableWAV.h"

#include "EffectStack/SoundEffect.h"
#include "MetaData/ImportedFormat.h"
#include "SoundFile/SoundCacheFile.h"
#include "SoundFile/WAVChunkBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace PN {
namespace {

// Takes a long long so that the limits apply before the value is narrowed.
template <typename T>
T Clamped(long long value, long long low, long long high)
{
    return static_cast<T>(std::clamp(value, low, high));
}

// Lowest byte first, whatever the host's order: -2 in 3 bytes is FE FF FF.
void PutLE(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

void StreamableWAV::ConvertSamples(const float* in, uint8_t* out, size_t count, int bytesPerSample, bool isFloat)
{
    // One loop per format: the choice stays out of the per-sample work.
    if (isFloat) {
        for (size_t i = 0; i < count; ++i, out += 4) {
            uint32_t bits;
            std::memcpy(&bits, &in[i], 4);
            PutLE(out, bits, 4);
        }
        return;
    }
    switch (bytesPerSample) {
    // 8-bit WAV is unsigned around 128: 0.0 gives 128, -1.0 gives 0, and 1.0 gives 256, clamped to
    // 255.
    case 1:
        for (size_t i = 0; i < count; ++i)
            out[i] = Clamped<uint8_t>(lrintf(in[i] * 128.0f + 128.0f), 0, 255);
        break;
    // 0.5 gives 16384; 1.0 would give 32768, one too many, and is clamped to 32767.
    case 2:
        for (size_t i = 0; i < count; ++i, out += 2)
            PutLE(out, static_cast<uint32_t>(Clamped<int32_t>(lrintf(in[i] * 32768.0f), -32768, 32767)), 2);
        break;
    case 3:
        for (size_t i = 0; i < count; ++i, out += 3)
            PutLE(out, static_cast<uint32_t>(Clamped<int32_t>(lrintf(in[i] * 8388608.0f), -8388608, 8388607)), 3);
        break;
    // llrint gives at least 64 bits on every platform, so 1.0, which is 2147483648 here, reaches
    // the clamp intact.
    default:
        for (size_t i = 0; i < count; ++i, out += 4)
            PutLE(out,
                  static_cast<uint32_t>(
                      Clamped<int32_t>(llrint(double(in[i]) * 2147483648.0), -2147483648LL, 2147483647LL)),
                  4);
        break;
    }
}

StreamableWAV::StreamableWAV(const SoundEffectPtr& node, const LevelMeter& meter, int bits, bool isFloat,
                             bool metadata, bool player)
    : node_(node), meter_(meter), bits_(bits == 20 ? 24 : bits), isFloat_(isFloat)
{
    // The conversion writes whole bytes per sample; any other size would not
    // fit the frames the header announces.
    if (bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32)
        throw std::invalid_argument("StreamableWAV: " + std::to_string(bits) + " bits per sample");
    if (isFloat_ && bits_ != 32)
        throw std::invalid_argument("StreamableWAV: floating point samples have 32 bits");
    data_ = node_->MakeSoundData(player);
    strict_ = !player;
    // The count before this stream has read any samples, for GetBytes to compare with.
    incompleteReads_ = IncompleteCacheReadCount();
    bytesPerSample_ = (bits_ - 1) / 8 + 1;
    bytesPerFrame_ = bytesPerSample_ * data_->ChannelCount();
    MetaData tags;
    if (metadata) {
        const PN::ImportedFormat& format = node_->ImportedFormat();
        tags = format.metadata;
        tags.RescaleTimeReference(format.frameRate, data_->FrameRate());
        tags.SetMarkers(node_->GetMarkers());
    }
    MakeWAVStreamHeader(data_->ChannelCount(), data_->FrameRate(), bits_, isFloat_,
                        static_cast<uint64_t>(data_->MaxFrameCount()), tags, metadata, header_, trailer_);
    // The trailer starts with the pad byte of an odd data size.
    dataBytes_ = data_->MaxFrameCount() * bytesPerFrame_;
    floats_.resize(size_t(kBlockFrames) * size_t(data_->ChannelCount()));
    bytes_.resize(size_t(kBlockFrames) * size_t(bytesPerFrame_));
}

int64_t StreamableWAV::Size()
{
    return int64_t(header_.size()) + dataBytes_ + int64_t(trailer_.size());
}

double StreamableWAV::SecondsAt(uint64_t offset)
{
    if (offset <= header_.size() || bytesPerFrame_ == 0)
        return 0;
    // Offsets in the trailer count as the end of the sound.
    const uint64_t inData = std::min<uint64_t>(offset - header_.size(), uint64_t(dataBytes_));
    return double(inData) / bytesPerFrame_ / data_->FrameRate();
}

int64_t StreamableWAV::GetBytes(void* buffer, uint64_t offset, uint64_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    const uint64_t headerEnd = header_.size();
    const uint64_t dataEnd = headerEnd + uint64_t(dataBytes_);
    const uint64_t end = dataEnd + trailer_.size();
    // Moves offset along with done, so each part below begins where the one before it stopped.
    auto copy = [&](const void* from, uint64_t n) {
        std::memcpy(out + done, from, n);
        done += n;
        offset += n;
    };

    if (offset < headerEnd)
        copy(header_.data() + offset, std::min(headerEnd - offset, count));
    if (done < count && offset >= headerEnd && offset < dataEnd) {
        // With a 44-byte header and 4 bytes a frame, offset 50 is 6 bytes into the data: frame 1,
        // skip 2. For a count of 10, wanted is (10 + 2 + 3) / 4 = 3 frames, of which 12 - 2 = 10
        // bytes are copied.
        SampleTime frame = SampleTime((offset - headerEnd) / uint64_t(bytesPerFrame_));
        uint64_t skip = (offset - headerEnd) % uint64_t(bytesPerFrame_);
        const int channels = data_->ChannelCount();
        while (done < count && frame < data_->MaxFrameCount()) {
            const uint64_t wanted = (count - done + skip + uint64_t(bytesPerFrame_) - 1) / uint64_t(bytesPerFrame_);
            const SampleTime frames = std::min<SampleTime>({kBlockFrames, data_->MaxFrameCount() - frame,
                                                            SampleTime(wanted)});
            const int got = data_->GetSamples(floats_.data(), frame, frames);
            if (got <= 0)
                break;
            if (meter_)
                meter_(0, channels, floats_.data(), frame, got);
            ConvertSamples(floats_.data(), bytes_.data(), size_t(got) * size_t(channels), bytesPerSample_, isFloat_);
            copy(bytes_.data() + skip, std::min(uint64_t(got) * uint64_t(bytesPerFrame_) - skip, count - done));
            // Only the first block can start inside a frame.
            skip = 0;
            frame += got;
        }
    }
    // Passed over when the samples ran out early, as offset then still lies before dataEnd; the
    // trailer never lands in the place of sound.
    if (done < count && offset >= dataEnd && offset < end)
        copy(trailer_.data() + (offset - dataEnd), std::min(end - offset, count - done));
    // Outside player mode, an incomplete cache read counted since construction fails the call
    // instead of returning the bytes.
    if (strict_ && IncompleteCacheReadCount() != incompleteReads_)
        throw std::runtime_error("StreamableWAV::GetBytes(), incomplete cache file read");
    return int64_t(done);
}

} // namespace PN
