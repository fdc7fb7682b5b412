#pragma once
// The chunk structure of RIFF and RF64 WAVE files (AMB included): where the
// samples are and how they are laid out, and the markers and metadata chunks
// read into a PN::MetaData. The samples themselves are the codec libraries'.

#include "MetaData/Markers.h"
#include "MetaData/MetaData.h"
#include "MetaData/MetaDataImplWAV.h"
#include "SoundFile/ChunkFile.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace PN {

// The file does not start with "RIFF" or "RF64" followed by "WAVE".
class NotAWAVFile : public std::exception {
public:
    const char* what() const noexcept override { return "This is not a WAV file."; }
};

// One read of a WAV file. Malformed input throws std::runtime_error with a
// short lower-case text ("wrong chunk size", "could not read", ...).
class WAVFile {
public:
    // Without `readMetaData` only "fmt ", "ds64" and "data" are interpreted.
    // Throws "could not open file", NotAWAVFile or the parse's error; failures
    // other than NotAWAVFile are logged.
    WAVFile(const std::string& path, bool readMetaData);
    ~WAVFile();
    WAVFile(const WAVFile&) = delete;
    WAVFile& operator=(const WAVFile&) = delete;

    uint64_t FrameCount() const { return frameCount_; }
    int ChannelCount() const { return channels_; }
    uint32_t FrameRate() const { return frameRate_; }
    int BytesPerSample() const { return bytesPerSample_; }
    // The "fmt " chunk's coding (1 integer PCM, 3 float, ...); for the
    // extensible form, the coding its sub-format names.
    int FormatTag() const { return formatTag_; }
    int64_t DataOffset() const { return dataOffset_; }
    uint64_t DataSize() const { return dataSize_; }
    bool IsRF64() const { return rf64_; }
    // The extensible form's channel mask with the channel count; none for
    // the plain forms.
    const PN::SpeakerLayout& SpeakerLayout() const { return speakerLayout_; }

    // The tags (a MetaDataImplWAV with the INFO items), bext, SNDM records,
    // markers and speaker layout read from the file.
    MetaData ToMetaData() const;

private:
    void Parse();
    void ReadMetaDataChunk(FourCC id, uint64_t size, int64_t body);
    void ReadCuePoints(std::string_view body);
    void ReadMARK(std::string_view body);
    void ReadR64M(uint64_t size);
    void BuildMarkersFromCuePoints();

    FDHandle file_;
    int fd_ = -1;
    std::shared_ptr<const FDHandle> shared_; // for the chunks kept by reference
    bool readMetaData_;
    bool rf64_ = false;

    std::unique_ptr<MetaDataImplWAV> tags_;
    std::string bext_;
    SNDMRecords sndm_;
    InfoItems infoItems_;
    Markers markers_;
    std::map<uint32_t, uint32_t> cuePoints_; // cue identifier -> sample offset
    std::map<uint32_t, std::string> labels_; // cue identifier -> label (UTF-8)

    uint64_t frameCount_ = 0;
    int channels_ = 0;
    int formatTag_ = 0;
    PN::SpeakerLayout speakerLayout_;
    uint32_t frameRate_ = 0;
    uint32_t bytesPerSecond_ = 0;
    int bytesPerSample_ = 0;
    int64_t dataOffset_ = 0;
    uint64_t dataSize_ = 0;
    uint64_t ds64DataSize_ = 0;
    bool haveDS64_ = false;
};

// The frame count of the file, or 0 when it cannot be read (logged unless the
// file is simply not a WAV file).
uint64_t ReadWAVFrameCount(const std::string& path);

// Where the samples are and how they are laid out. True with every output set;
// false with none of them touched (the reason is logged at the error level).
bool ReadWAVLayout(const std::string& path, SampleTime& frames, int64_t& dataOffset, int& bytesPerSample,
                   double& frameRate, int& channels);

// Replaces `metadata` with the file's tags and markers and returns true; false
// with `metadata` untouched when the file cannot be read (logged unless it is
// simply not a WAV file).
bool ExtractWAVMetaData(const std::string& path, MetaData& metadata);

// The same for a Wave64 file: the tags of its summary list, as INFO items.
bool ExtractW64MetaData(const std::string& path, MetaData& metadata);

// Reads `size` body bytes at the current position (the chunk walks seek past
// the pad byte themselves, so a last chunk without one is read alike).
std::string ReadChunkBody(int fd, uint64_t size);

// The labels of a LIST body of type "adtl" ("adtl" included): cue identifier
// to UTF-8 label, a later label replacing an earlier one.
std::map<uint32_t, std::string> ReadADTLLabels(std::string_view body);

} // namespace PN
