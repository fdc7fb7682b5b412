#pragma once
// WavPack files through libwavpack: lossless, hybrid (with the .wvc correction
// file beside it when there is one) and floating-point files open; integer and
// float files export, with their tags as APE items. Registered as "WavPack"
// with the extension wv.

#include "MetaData/ImportedFormat.h"
#include "MetaData/Markers.h"
#include "MetaData/TagFieldList.h"
#include "SoundFile/FileFormat.h"

#include <string>
#include <vector>

struct WavpackContext;

namespace PN {

struct FormatSettings;

// Adds the format to the registry; later calls do nothing.
void RegisterWavPackFormat();

// One file open for decoding. Throws std::runtime_error "couldn't init
// wavpack decoder" (with the library's reason) when it cannot be opened.
class WavPackDecoder : public FileDecoder {
public:
    explicit WavPackDecoder(const std::string& path);
    ~WavPackDecoder() override;

    int ChannelCount() const override { return channelCount_; }
    double FrameRate() const override { return frameRate_; }
    SampleTime FrameCount() const override { return frameCount_; }
    const ImportedFormat& Format() const override { return format_; }
    int GetSamples(float* out, int frames) override;
    void Seek(SampleTime frame) override;

private:
    void Reopen();

    std::string path_; // set only for a stream of unknown length, which is reopened to seek
    WavpackContext* handle_ = nullptr;
    bool isFloat_ = false;
    float scale_ = 1;
    std::vector<int32_t> buffer_;
    int channelCount_ = 0;
    double frameRate_ = 0;
    SampleTime frameCount_ = 0;
    int bitsPerSample_ = 0;
    TagFieldList tags_;
    ImportedFormat format_;
};

// The integer WavPack packs for a sample in -1..1 at that many bytes per
// sample: v × 2^(8 × bytes − 1), truncated toward zero and held inside the
// width (+1.0 gives the largest value, not one past it).
int32_t WavPackIntegerSample(float value, int bytesPerSample);

// Markers as the cue sheet other players read from a WavPack file's
// "Cuesheet" item: a track per marker, titled with its name (double quotes
// become single ones), its index in CD frames (1/75 s) and, so that the
// program reads back the very frame, a "REM SAMPLE_POSITION" line. Empty for
// no markers.
std::string MarkersToCueSheet(const Markers& markers, double frameRate);
// The tracks of a cue sheet as markers: at the REM position when it lies
// within a CD frame of the index (the sheet was not edited since), else at
// the index. Lines it does not know are skipped.
Markers CueSheetToMarkers(const std::string& sheet, double frameRate);

// Writes the data as a WavPack file through the target's descriptor, then the
// APE tag of `metadata` with its artwork (the binary item "Cover Art
// (Front)") and its markers (a "Cuesheet" item). False when the library or the descriptor fails (the
// reason in `error`, when given) or the user cancelled (no reason).
bool WavPackExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                   const MetaData& metadata, const ExportProgress& progress, std::string* error);

} // namespace PN
