#pragma once
// Ogg Vorbis files through libvorbisfile (reading, chained files included)
// and libvorbis, libvorbisenc and libogg (writing), registered as "Vorbis"
// with the extension "ogg". Tags and chapters travel as Vorbis comments.

#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"

#include <memory>
#include <string>

struct OggVorbis_File;

namespace PN {

// Adds the format to the registry; later calls do nothing.
void RegisterVorbisFormat();

// One Ogg Vorbis file open for decoding; a chained file reads as its links one
// after the other, at the channel count and rate of the first link (a link
// with more channels gives up the extra ones, one with fewer is filled with
// silence). Throws std::runtime_error "VorbisDecoder: couldn't open file".
class VorbisDecoder : public FileDecoder {
public:
    explicit VorbisDecoder(const std::string& path);
    ~VorbisDecoder() override;

    int ChannelCount() const override { return channelCount_; }
    double FrameRate() const override { return frameRate_; }
    SampleTime FrameCount() const override { return frameCount_; }
    const ImportedFormat& Format() const override { return format_; }
    int GetSamples(float* out, int frames) override;
    // Throws std::runtime_error when vorbisfile cannot seek there.
    void Seek(SampleTime frame) override;

private:
    std::unique_ptr<OggVorbis_File> handle_;
    int channelCount_ = 0;
    double frameRate_ = 0;
    SampleTime frameCount_ = 0;
    ImportedFormat format_;
};

// Writes the data as Ogg Vorbis through the target's descriptor: quality
// vbrQuality / 10 with VBR, else a managed bit rate of `bitrate` kbit/s; the
// comments of VorbisCommentsForExport. False when the encoder refuses the
// settings (`error`, when given, then names them: VorbisRefusal), a write
// fails or the user cancelled.
bool VorbisExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                  const MetaData& metadata, const ExportProgress& progress, std::string* error = nullptr);
// "The encoder refuses quality 11 for 1 channel at 22050 Hz."
std::string VorbisRefusal(const FormatSettings& settings, int channels, long rate);

} // namespace PN
