#pragma once
// The metadata chunks of AIFF and AIFF-C files: markers ("MARK"), ID3 tags
// ("ID3 "), SNDM records and every other chunk that is not sample data, read
// into a PN::MetaData and appended again after an export.

#include "MetaData/Markers.h"
#include "MetaData/MetaData.h"
#include "MetaData/MetaDataImplAIFF.h"
#include "SoundFile/ChunkFile.h"
#include "Utils/FourCC.h"

#include <string>

namespace PN {

// One read of an AIFF or AIFC file. Throws std::runtime_error "could not open
// file", "could not read", "wrong tag", "wrong type" or "wrong chunk size".
class AIFFFile {
public:
    explicit AIFFFile(const std::string& path);
    ~AIFFFile();
    AIFFFile(const AIFFFile&) = delete;
    AIFFFile& operator=(const AIFFFile&) = delete;

    // The tags (a MetaDataImplAIFF), an empty bext chunk, the SNDM records and
    // the markers.
    MetaData ToMetaData() const;

private:
    void Parse();
    void ReadMARK(const std::string& body);

    FDHandle file_;
    int fd_ = -1;
    std::shared_ptr<const FDHandle> shared_; // for the chunks kept by reference
    MetaDataImplAIFF tags_;
    SNDMRecords sndm_;
    Markers markers_;
};

// Replaces `metadata` with the file's and returns true; false, silently and
// with `metadata` untouched, for any file it cannot read (a non-AIFF file too).
bool ExtractAIFFMetaData(const std::string& path, MetaData& metadata);

// Appends the metadata's chunks ("ID3 ", "SNDM", "MARK" and the AIFF tag
// store's records) to an AIFF or AIFC file. The
// FORM size is updated only after every chunk is in place. True when done (or
// when there is nothing to write); on failure false, the reason in `errorText`
// when given, and the file as it was. Throws only when building the chunks fails.
// In place through `fd` only for a file nobody else sees yet (an export's
// claimed temporary file); by path through a copy beside the file that
// replaces it when complete.
bool RewriteAIFFMetadata(int fd, const std::string& name, const MetaData& metadata, std::string* errorText = nullptr);
bool RewriteAIFFMetadata(const std::string& path, const MetaData& metadata, std::string* errorText = nullptr);

// Turns the plain AIFF file an export wrote through `fd` (nobody else sees it
// yet) into AIFF-C with uncompressed samples: "AIFC" with its "FVER" chunk
// and a "COMM" chunk that names the coding "NONE". The samples move up by
// the 32 bytes the header grows. An AIFC file is left as it is. Throws
// std::runtime_error (ChunkIOError, NotThatFormatError) with the reason.
void ConvertToAIFC(int fd, const std::string& name);

// The "MARK" body: markers numbered from 1, names cut to 255 bytes; at most
// 65535 markers. Empty for no markers.
std::string MakeMarkersChunk(const Markers& markers);

// One chunk (big-endian size) with its pad byte; nothing for empty bytes.
// Throws "could not write".
void WriteAIFFChunk(int fd, FourCC id, const std::string& bytes);

} // namespace PN
