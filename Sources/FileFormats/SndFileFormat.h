#pragma once
// The uncompressed and simple-codec containers through libsndfile: WAV, W64,
// VOX and SD2 open; WAV, RF64, W64, VOX, AIFF, AIFC, AU and CAF export. The
// format is registered as "SndFile" with the extensions wav, w64, vox, sd2 and
// sd2f. The chunks Peltrane adds to WAV, AIFF and CAF files (tags, markers)
// are written after the export by the sample-file layer.

#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sf_private_tag; // libsndfile's SNDFILE

namespace PN {

class SndFileBufferedIO;

// Adds the format to the registry; later calls do nothing.
void RegisterSndFileFormat();

// One file open for decoding. Throws std::runtime_error "sf_open failed: "
// and libsndfile's reason when the file cannot be opened.
class SndFileDecoder : public FileDecoder {
public:
    explicit SndFileDecoder(const std::string& path);
    ~SndFileDecoder() override;

    int ChannelCount() const override { return channelCount_; }
    double FrameRate() const override { return frameRate_; }
    SampleTime FrameCount() const override { return frameCount_; }
    const ImportedFormat& Format() const override { return format_; }
    int GetSamples(float* out, int frames) override;
    // Files libsndfile cannot seek in (VOX) are decoded again from the start
    // as far as needed.
    void Seek(SampleTime frame) override;
    // Codings of one sample at a time (PCM, floats, A-law, u-law) in a file
    // libsndfile can seek in.
    bool ReadsExactlyAnywhere() const override { return exactAnywhere_; }

private:
    void Open();
    int ReadInPairs(float* out, int frames);

    std::string path_;
    std::unique_ptr<SndFileBufferedIO> io_; // outlives handle_, which reads through it
    sf_private_tag* handle_ = nullptr;
    int channelCount_ = 0;
    double frameRate_ = 0;
    SampleTime frameCount_ = 0;
    SampleTime position_ = 0;
    ImportedFormat format_;
    // VOX holds two samples per byte, and libsndfile miscounts (and may write
    // past the buffer) when asked for an odd number of them: such files are
    // read in even counts through `pairs_`, the frame left over kept for the
    // next read.
    bool readInPairs_ = false;
    // Integer PCM is read as integers and converted here, as the library
    // would convert it, in a fraction of its time.
    bool readAsIntegers_ = false;
    std::vector<int32_t> integers_;
    // 16- and 24-bit PCM: its bytes are read as they lie and converted in one
    // pass, swapped where the file stores them big-endian (the library's own
    // conversion to integers took longer than reading the file).
    int rawBytesPerSample_ = 0;
    bool rawBigEndian_ = false;
    std::vector<unsigned char> rawBytes_;
    bool exactAnywhere_ = false;
    std::vector<float> pairs_;
    size_t carried_ = 0; // frames of pairs_ not yet delivered, at its end
    std::vector<float> scratch_;
};

// What a file of that libsndfile subtype (the low 16 bits of its format code)
// was read as: bit depth, codec and floating point.
ImportedFormat ImportedFormatForSndFileSubtype(int subtype);

// The libsndfile format code for the export settings, or 0 with "Unsupported
// format." or "Unsupported codec." in `error` (when given).
int SndFileFormatCode(const FormatSettings& settings, std::string* error);

// Writes the data through the target's descriptor (VOX: resampled to 8000 Hz
// first). False with libsndfile's reason in `error`, or without one when the
// user cancelled.
bool SndFileExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                   const ExportProgress& progress, std::string* error);

} // namespace PN
