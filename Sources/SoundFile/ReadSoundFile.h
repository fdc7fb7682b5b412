#pragma once
// Opening a sound file: a decoder from the format registry, then the tags and
// markers from the reader of the file's container. When no decoder accepts
// the file, the error says why the file cannot be read.

#include "MetaData/ImportedFormat.h"
#include "SoundFile/SoundData.h"
#include "SoundFile/SoundSource.h"

#include <string>

namespace PN {

// Random access to the decoded file. `format` receives what the file was read
// as, its metadata and frame rate. Throws std::runtime_error "could not read
// file" when no decoder accepts a readable file, "could not read file: " and
// the reason when the file cannot be opened ("File does not exist.", ...);
// `format` is then untouched. Exceptions of a decoder pass through.
SoundDataPtr ReadSoundFile(const std::string& path, ImportedFormat& format);
SoundDataPtr ReadSoundFile(const std::string& path);
// The same; a file whose decoder reads exactly anywhere (WAV and the other
// sample-by-sample libsndfile codings, FLAC) comes back as data that reads the
// file where it lies for its whole life, with `inPlace` true (see
// OpenWithFileFormatsInPlace): a short read then throws an error naming the
// file.
SoundDataPtr ReadSoundFileInPlace(const std::string& path, ImportedFormat& format, bool& inPlace);

// Sequential decoding; `frameCount` receives the file's frame count.
SoundSourcePtr ReadSoundFileAsSource(const std::string& path, ImportedFormat& format, SampleTime& frameCount);
SoundSourcePtr ReadSoundFileAsSource(const std::string& path, SampleTime& frameCount);

// The tags and markers of the file's container (AIFF, WAV, CAF, ID3 in MP3,
// MP4 through the installed reader) replace `metadata`; for other files, or
// when the container's reader fails, `metadata` stays as it was.
void ExtractMetaData(const std::string& path, double frameRate, MetaData& metadata);

// True when the file can be opened for reading; otherwise false with the
// reason: "File does not exist.", "Permission denied.", "File is locked by
// another process." or "Other error: " and the system's error number.
bool DiagnoseOpenFailure(const std::string& path, std::string& reason);

} // namespace PN
