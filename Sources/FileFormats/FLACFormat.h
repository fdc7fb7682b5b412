#pragma once
// FLAC files through libFLAC, registered as "FLAC" with the extension "flac".
// Besides the samples a FLAC file carries Peltrane's tags: Vorbis comments
// (tags and chapters), a picture, application blocks of other programs (kept
// and written back) and, in application blocks "riff", the WAV chunks a WAV
// export would write (bext, SNDM, the WAV tags), so that a WAV file's
// metadata survives a trip through FLAC and `flac -d --keep-foreign-metadata`
// can rebuild the WAV file.

#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"

#include <memory>
#include <string>
#include <vector>

namespace PN {

// Adds the format to the registry; later calls do nothing.
void RegisterFLACFormat();

class MyFLACDecoder;

// One FLAC file open for decoding. Opening throws std::runtime_error ("FLAC
// metadata not found", "error initializing FLAC decoder: <status>", "FLAC
// file holds no decodable audio", ...). A file whose header gives no length
// (written to a pipe) or less than it says (cut short) is counted at
// opening. Damage is logged once and skipped: frames that fail their
// checksum and frames lost before the next readable one are silence, as
// `flac -d -F` gives them.
class FLACDecoder : public FileDecoder {
public:
    explicit FLACDecoder(const std::string& path);
    ~FLACDecoder() override;

    int ChannelCount() const override;
    double FrameRate() const override;
    SampleTime FrameCount() const override;
    const ImportedFormat& Format() const override { return format_; }
    int GetSamples(float* out, int frames) override;
    void Seek(SampleTime frame) override;
    // libFLAC seeks to the sample; a file whose frames had to be counted at
    // opening (a pipe's stream, a file cut short) is left to be decoded in order.
    bool ReadsExactlyAnywhere() const override { return !countedAtOpening_; }

private:
    std::unique_ptr<MyFLACDecoder> decoder_;
    bool countedAtOpening_ = false;
    ImportedFormat format_;
};

// libFLAC's name for a decoder initialisation status ("OK", ...), or the number.
std::string FLACInitStatusName(int status);

// Writes the data as FLAC through the target's descriptor, with the tags,
// picture, chapters, foreign application blocks and (with keep-foreign-
// metadata) the WAV chunk image. False when libFLAC refuses the settings or a
// write fails (its reason then in `error` when given), or when the user cancelled.
bool FLACExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                const MetaData& metadata, const ExportProgress& progress, std::string* error = nullptr);

// The data of the "riff" application blocks (identifier not included): the
// RIFF header, bext, "fmt ", an empty "data", SNDM and the WAV tags, each a
// whole chunk with an odd size padded by "-".
std::vector<std::string> MakeRiffImageBlocks(int channels, double frameRate, SampleTime frames,
                                             const FormatSettings& settings, const MetaData& metadata);

} // namespace PN
