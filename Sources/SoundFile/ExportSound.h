#pragma once
// Writing a sound to a file: the one road by which audio leaves the program.
// The exporters of the format registry are tried by file type and codec into
// a temporary sibling of the destination; the file's metadata is completed by
// the writer of its container; only a complete file is moved over the
// destination, so a failed export never harms an existing file.

#include "MetaData/MetaData.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/SoundData.h"

#include <string>

namespace PN {

// True when the file is in place at `path`. On failure `errorText` (when
// given) holds the reasons: the cause first where it is known (a full disk,
// "No exporter here writes <type> files."), then one line per failed attempt
// of an exporter that is here and writes the file type. Read it only after a
// failure.
// Without `saveSpeechMarkers` the file carries no speech markers. `progress`
// (may be empty) receives the fraction written and cancels with false.
// Exceptions of an exporter pass through; the temporary file is gone then too.
bool ExportSound(SoundDataPtr data, const std::string& path, FormatSettings settings, MetaData metadata,
                 bool saveSpeechMarkers, const ExportProgress& progress, std::string* errorText);

} // namespace PN
