/*
 * Registers the format and decodes its files to interleaved floats. The constructor takes the
 * layout from WAVFile and keeps a descriptor of its own; GetSamples then reads raw bytes at the
 * offset that position_ gives, converts them by sample size and advances position_, which Seek
 * also sets.
 */
#include "FileFormats/AMBIFormat.h"

#include "SoundFile/ByteOrderIO.h"
#include "SoundFile/WAVFile.h"
#include "Utils/FileUtils.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

constexpr int kPCMFormatTag = 1;
constexpr int kFloatFormatTag = 3;

class AMBIFormat : public FileFormat {
public:
    AMBIFormat() : FileFormat("AMBI", "amb") { AddExtension("ambi"); }

protected:
    std::unique_ptr<FileDecoder> DoMakeFileDecoder(const std::string& path) override
    {
        return std::make_unique<AMBIDecoder>(path);
    }
};

} // namespace

void RegisterAMBIFormat()
{
    // Static because the registry is given its address; the once flag keeps a second call from
    // registering it again.
    static AMBIFormat format;
    static std::once_flag once;
    std::call_once(once, [] { RegisterFileFormat(&format); });
}

AMBIDecoder::AMBIDecoder(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)), path_(path), format_(16, 0)
{
    WAVFile layout(path, false);
    channelCount_ = layout.ChannelCount();
    frameRate_ = layout.FrameRate();
    frameCount_ = SampleTime(layout.FrameCount());
    dataOffset_ = layout.DataOffset();
    bytesPerSample_ = layout.BytesPerSample();
    // Four-byte samples are floats when the file says so (sox writes float
    // B-format that way); any other coding would decode as noise.
    float_ = layout.FormatTag() == kFloatFormatTag;
    // The float tag is accepted only with four bytes; with two, for instance, the file is refused.
    const bool known = layout.FormatTag() == kPCMFormatTag || (float_ && bytesPerSample_ == 4);
    if (bytesPerSample_ < 1 || bytesPerSample_ > 4 || !known)
        throw std::runtime_error("unsupported ambi format");
    if (!fd_.Valid())
        throw std::runtime_error("could not open file");
    format_ = ImportedFormat(8 * bytesPerSample_, 0);
    format_.floatingPoint = float_;
}

// Returns whole frames, not samples, and 0 at the end; out needs room for frames times the channel
// count.
int AMBIDecoder::GetSamples(float* out, int frames)
{
    if (position_ >= frameCount_ || frames <= 0)
        return 0;
    const SampleTime n = std::min<SampleTime>(frames, frameCount_ - position_);
    const size_t frameBytes = size_t(channelCount_) * size_t(bytesPerSample_);
    const size_t bytes = size_t(n) * frameBytes;
    if (buffer_.size() < bytes)
        buffer_.resize(bytes);
    // The offset is worked out afresh each time: with 4 channels of 3 bytes, frame 100 lies 1200
    // bytes into the data.
    const size_t got = ReadFully(fd_.FD(), buffer_.data(), bytes, path_,
                                 dataOffset_ + int64_t(position_) * int64_t(frameBytes));
    // A short read drops a broken last frame: 50 bytes at 12 per frame give 4 frames, and
    // position_ advances by 4.
    const size_t read = got / frameBytes;
    if (read == 0)
        return 0;
    position_ += SampleTime(read);

    const size_t count = read * size_t(channelCount_);
    const char* at = buffer_.data();
    switch (bytesPerSample_) {
    case 1:
        // One-byte samples are unsigned with silence at 128: 0 becomes -1 and 255 becomes 0.992.
        for (size_t i = 0; i < count; ++i)
            out[i] = float(int(static_cast<unsigned char>(at[i])) - 128) / 128.0f;
        break;
    case 2:
        for (size_t i = 0; i < count; ++i)
            out[i] = float(int16_t(GetLE16(at + 2 * i))) / 32768.0f;
        break;
    case 3:
        for (size_t i = 0; i < count; ++i) {
            const auto* b = reinterpret_cast<const unsigned char*>(at + 3 * i);
            // The bytes fill the top 24 bits, so shifting down by 8 carries the sign along: FF FF
            // FF becomes -1, not 16777215.
            const int32_t v = int32_t(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24) >> 8;
            out[i] = float(v) / 8388608.0f;
        }
        break;
    default:
        for (size_t i = 0; i < count; ++i) {
            const uint32_t bits = GetLE32(at + 4 * i);
            // Float samples are copied bit for bit, neither scaled nor clipped.
            if (float_)
                std::memcpy(&out[i], &bits, sizeof bits);
            else
                out[i] = float(double(int32_t(bits)) / 2147483648.0);
        }
        break;
    }
    return int(read);
}

} // namespace PN
