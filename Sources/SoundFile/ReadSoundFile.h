#pragma once
// Opening a sound file: a decoder from the format registry, then the tags and
// markers from the reader of the file's container. When no decoder accepts
// the file, the error says why the file cannot be read.

#include "MetaData/ImportedFormat.h"
#include "SoundFile/SoundData.h"
#include "SoundFile/SoundSource.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace PN {

// A file that no reader could read, with what is wrong with it: what()
// is "could not read file: " and the reason; Reason() the reason alone.
class UnreadableFileError : public std::runtime_error {
public:
    explicit UnreadableFileError(const std::string& reason)
        : std::runtime_error("could not read file: " + reason), reason_(reason)
    {
    }
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// Random access to the decoded file. `format` receives what the file was read
// as, its metadata and frame rate. When no decoder accepts the file, throws
// UnreadableFileError: "could not read file: " and the reason, which is why
// the file cannot be opened ("File does not exist.", ...) or, for a file that
// opens, what is wrong with it (DescribeUnreadableFile); `format` is then
// untouched. Exceptions of a decoder pass through.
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
// when the container's reader fails, `metadata` stays as it was. The
// container is the one the file's bytes show (ContentExtension), the
// extension only when they show none.
void ExtractMetaData(const std::string& path, double frameRate, MetaData& metadata);

// True when the file can be opened for reading; otherwise false with the
// reason: "File does not exist.", "Permission denied.", "File is locked by
// another process." or "Other error: " and the system's error number.
bool DiagnoseOpenFailure(const std::string& path, std::string& reason);

// Why a file that opens was read by none of the readers tried: empty, cut
// short or damaged in its header (for the kind its bytes show), or of no
// kind the program reads; then the readers tried and what each said
// (`refusals`, as OpenWithFileFormats gives them). One sentence or two, without the
// file's name.
std::string DescribeUnreadableFile(const std::string& path, const std::vector<std::string>& refusals);

} // namespace PN
