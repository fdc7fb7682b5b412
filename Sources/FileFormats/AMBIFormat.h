#pragma once
// Ambisonic B-format files (extension amb, ambi): WAVE files whose samples
// are read straight from the data chunk, integer PCM of 1 to 4 bytes or
// 32-bit float. Registered as "AMBI"; it decodes only (writing AMB files is
// the sample-file layer's business).

#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "Utils/FDHandle.h"

#include <string>
#include <vector>

namespace PN {

// Adds the format to the registry; later calls do nothing.
void RegisterAMBIFormat();

// One file open for decoding. Throws the WAV reader's errors,
// "unsupported ambi format" (a sample size or coding other than those above)
// or "could not open file". A failed read throws SystemError.
class AMBIDecoder : public FileDecoder {
public:
    explicit AMBIDecoder(const std::string& path);

    int ChannelCount() const override { return channelCount_; }
    double FrameRate() const override { return frameRate_; }
    SampleTime FrameCount() const override { return frameCount_; }
    const ImportedFormat& Format() const override { return format_; }
    int GetSamples(float* out, int frames) override;
    void Seek(SampleTime frame) override { position_ = frame; }

private:
    FDHandle fd_;
    std::string path_;
    int channelCount_ = 0;
    double frameRate_ = 0;
    SampleTime frameCount_ = 0;
    int64_t dataOffset_ = 0;
    int bytesPerSample_ = 0;
    bool float_ = false;
    std::vector<char> buffer_;
    ImportedFormat format_;
    SampleTime position_ = 0;
};

} // namespace PN
