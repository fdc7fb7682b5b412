#pragma once
// MP3 export through LAME. The format is registered as "Lame" with no
// extension: it exports only and is reached by name. It writes the ID3 tags
// (with the markers as chapters) itself, before the sound. Every failure is an
// exception that passes through the registry to the caller.

#include "SoundFile/FileFormat.h"

#include <string>
#include <vector>

namespace PN {

struct FormatSettings;
class MetaData;

// Adds the format to the registry; later calls do nothing.
void RegisterLameFormat();

// Whether the LAME information frame (with the exact length and the encoder's
// delay and padding) is left out of MP3 exports; false until set. The scripts
// set it through "set-omit-xing-header".
void SetOmitXingHeader(bool omit);
bool OmitXingHeader();

// Samples that are infinite or not a number would make LAME's psychoacoustic
// model produce garbage for the whole granule: the first `samples` values of
// `buffer` that are not finite are reported (one assertion naming the first
// and the count) and replaced by silence. Returns how many were replaced.
size_t SilenceInfiniteOrNan(std::vector<float>& buffer, size_t samples);

class LameExporter {
public:
    // Writes the whole file, tags included, through the target's descriptor,
    // from its start, or throws: "MP3 files can only contain one or two
    // channels, ...", "lame_init_params failed", "lame_encode_buffer_float
    // failed", a tag that could not be rendered, a SystemError for a failed
    // write, or "cancelled".
    void Export(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                const MetaData& metadata, const ExportProgress& progress);
};

} // namespace PN
