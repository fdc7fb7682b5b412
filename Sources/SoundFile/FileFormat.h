#pragma once
// The format registry. Every audio format Peltrane reads or writes is one
// PN::FileFormat object, named and given its file-name extensions, added to
// the registry by an explicit call at start-up (PN::RegisterFileFormats() in
// FileFormats/ registers the concrete ones; objects in a static library that
// nothing names would be dropped by the linker, so there are no static
// registrars). The registry opens a path with the formats whose extension it
// has, then with the fallback formats by name, and exports with the format of
// a given name.
//
// The registry is an interface and a table: it lives here, below the concrete
// formats, so that the sample-file layer can open and export through it
// without knowing which libraries stand behind.

#include "SoundFile/SoundData.h"
#include "SoundFile/SoundSource.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PN {

struct FormatSettings;
struct ImportedFormat;
class MetaData;

// Called with the fraction written so far; false cancels the export.
using ExportProgress = std::function<bool(double)>;

// Where an exporter writes: an empty file claimed for this export, open for
// reading and writing at offset 0. Exporters write through `fd` only and never
// open `path` (it is there for messages): only the descriptor is sure to lead
// to the file this export owns.
struct ExportTarget {
    int fd = -1;
    std::string path;
};

// An open file being decoded. Owns its library handle and file.
class FileDecoder {
public:
    FileDecoder() = default;
    virtual ~FileDecoder();
    FileDecoder(const FileDecoder&) = delete;
    FileDecoder& operator=(const FileDecoder&) = delete;

    virtual int ChannelCount() const = 0;
    virtual double FrameRate() const = 0;
    virtual SampleTime FrameCount() const = 0; // per channel
    // What the file was read as, filled when it was opened.
    virtual const ImportedFormat& Format() const = 0;
    // Up to `frames` frames from the current position, interleaved 32-bit
    // float in -1..1 (not clipped); fewer only at the end, 0 at the end.
    virtual int GetSamples(float* out, int frames) = 0;
    // The next GetSamples starts at `frame`.
    virtual void Seek(SampleTime frame) = 0;
    // Whether Seek lands cheaply on exactly the frame asked and every read of
    // a frame gives the same samples (lossless codings with exact seeking),
    // so that the open file can stand in for a copy of its samples.
    virtual bool ReadsExactlyAnywhere() const { return false; }
};

class FileFormat {
public:
    explicit FileFormat(std::string name);
    FileFormat(std::string name, const std::string& extension);
    virtual ~FileFormat();
    FileFormat(const FileFormat&) = delete;
    FileFormat& operator=(const FileFormat&) = delete;

    const std::string& Name() const { return name_; }
    const std::vector<std::string>& Extensions() const { return extensions_; }
    // Lower case, without the dot.
    void AddExtension(const std::string& extension);
    // The lower-cased extension of the path's last component is one of ours.
    bool MatchesExtension(const std::string& path) const;

    // Random access to the decoded file; the decoder's format is copied into
    // `out`. Decoder exceptions pass through. Null (with the diagnostic lines
    // on standard output) when the decoder has no channels or no frame rate.
    virtual SoundDataPtr MakeSoundData(const std::string& path, ImportedFormat& out);
    // The same as a sequential source; `frameCount`, when given, receives the
    // decoder's frame count.
    virtual SoundSourcePtr MakeSoundSource(const std::string& path, ImportedFormat& out, SampleTime* frameCount);
    // As MakeSoundData; when the decoder reads exactly anywhere, `inPlace`
    // becomes true and the data is one that may be read for as long as it
    // lives (see OpenWithFileFormatsInPlace).
    SoundDataPtr MakeSoundDataInPlace(const std::string& path, ImportedFormat& out, bool& inPlace);

    // Writes the whole file into `target` (the final name, `destinationPath`,
    // is not written). False with a reason in `error`, or without one.
    bool Export(SoundDataPtr data, const std::string& destinationPath, const ExportTarget& target,
                const FormatSettings& settings, const MetaData& metadata, const ExportProgress& progress,
                std::string* error);

protected:
    // The base asserts and returns null: a format that decodes overrides it.
    virtual std::unique_ptr<FileDecoder> DoMakeFileDecoder(const std::string& path);
    // The base writes nothing and returns false: a format that exports overrides it.
    virtual bool DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                          const MetaData& metadata, const ExportProgress& progress, std::string* error);

private:
    std::string name_;
    std::vector<std::string> extensions_;
};

// Adds a format that lives as long as the process, at start-up. Registering
// the same object again does nothing; a second format with a name already
// registered is refused (assertion).
void RegisterFileFormat(FileFormat* format);
// The registered formats, in registration order.
std::vector<FileFormat*> RegisteredFileFormats();
// The first format of exactly that name (case-sensitive), or null.
FileFormat* FindFileFormat(const std::string& name);
// The formats whose extensions include the path's, in registration order.
std::vector<FileFormat*> FileFormatsForPath(const std::string& path);

// The usual extension of the kind of file its first bytes show: "wav" (RIFF,
// RF64, BW64), "w64", "aiff", "caf", "flac", "ogg" (Vorbis), "opus", "mp3"
// (MPEG audio, after an ID3 tag too), "m4a" (an ISO media file) or "wv";
// empty when they show none of these or the file cannot be read. A name can
// lie; these bytes do not.
std::string ContentExtension(const std::string& path);

// Opens the path with the formats of its extension, then with those of the
// kind its content shows (ContentExtension), then with the formats named
// "FFMpeg", "CoreAudio" and "AssetReader" (when registered); when the
// extension promises another kind than the content shows, the content's
// formats and those fallbacks come first and the extension's last. The first
// usable result wins and fills `out`. Null when none can read the file (`out`
// untouched). A decoder's failure is logged and the next one tried; with
// `refusals`, each refusal is also added to it as the format's name, ": " and
// its reason.
SoundDataPtr OpenWithFileFormats(const std::string& path, ImportedFormat& out,
                                 std::vector<std::string>* refusals = nullptr);
SoundSourcePtr OpenWithFileFormatsAsSource(const std::string& path, ImportedFormat& out, SampleTime* frameCount,
                                           std::vector<std::string>* refusals = nullptr);
// As OpenWithFileFormats. When the decoder that opens the file reads exactly
// anywhere, `inPlace` becomes true and the data reads the file where it lies
// for its whole life instead of standing in for it only until a copy is
// made: the decoder keeps its descriptor (a file renamed over the path later
// does not change what it reads), reads from any number of threads are
// serialised, and a read that finds fewer frames than the file held when it
// was opened throws an error naming the file rather than giving silence.
// Each such data holds a descriptor: beyond a few hundred alive at once,
// files come back as from OpenWithFileFormats.
SoundDataPtr OpenWithFileFormatsInPlace(const std::string& path, ImportedFormat& out, bool& inPlace,
                                        std::vector<std::string>* refusals = nullptr);

// Exports with the format of exactly that name, into `target` (emptied first
// when an earlier attempt left bytes there). A failure appends one line to
// `errors` (when given, as AppendExportError): the name, ": " and the reason
// ("Couldn't find exporter." for an unknown name, "An unspecified error
// occurred." for a format that gave none). Exceptions of the exporter pass
// through.
bool ExportWithFileFormat(const std::string& formatName, SoundDataPtr data, const std::string& destinationPath,
                          const ExportTarget& target, const FormatSettings& settings, const MetaData& metadata,
                          const ExportProgress& progress, std::string* errors);

// Appends "<name>: <message>" to `errors` on a line of its own (a line break
// first when the text is not empty and does not end with one: a message
// never begins with an empty line). Nothing for null `errors`.
void AppendExportError(std::string* errors, const std::string& name, const std::string& message);

} // namespace PN
