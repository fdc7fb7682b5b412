#pragma once
// MPEG-1/2 audio layer III and layer II files through libmpg123, with their
// exact length: the whole file is scanned when it opens, and the encoder's
// delay and padding recorded in a LAME/Xing frame are left out. Registered as
// "mpg123" with the extensions mp3 and mp2; it decodes only. The ID3 tags are
// read by the sample-file layer, not here.

#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "Utils/FDHandle.h"

#include <string>

struct mpg123_handle_struct;

namespace PN {

// Adds the format to the registry; later calls do nothing.
void RegisterMPG123Format();

// One file open for decoding. Opening throws std::runtime_error "error init
// mpg123: " and the library's reason; a read error while decoding throws
// "mpg123 read failed: " and the reason, instead of ending the sound early.
class MPG123Decoder : public FileDecoder {
public:
    explicit MPG123Decoder(const std::string& path);
    ~MPG123Decoder() override;

    int ChannelCount() const override { return channelCount_; }
    double FrameRate() const override { return frameRate_; }
    SampleTime FrameCount() const override { return frameCount_; }
    const ImportedFormat& Format() const override { return format_; }
    int GetSamples(float* out, int frames) override;
    void Seek(SampleTime frame) override;

private:
    static long ReadFile(void* decoder, void* buffer, size_t count);
    static long SeekFile(void* decoder, long offset, int whence);

    int channelCount_ = 0;
    double frameRate_ = 0;
    SampleTime frameCount_ = 0;
    FDHandle file_; // outlives handle_, which reads through it
    int readError_ = 0; // errno of a failed read, kept for GetSamples
    mpg123_handle_struct* handle_ = nullptr;
    ImportedFormat format_;
};

} // namespace PN
