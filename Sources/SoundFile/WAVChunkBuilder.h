#pragma once
// The bodies of the chunks Peltrane writes into WAV and RF64 files: the format
// chunk, markers as cue points with labels or as "r64m" records, and the
// metadata chunks of a PN::MetaData; with them the size estimate of a WAV
// export and the header and trailer of a WAV stream.

#include "MetaData/Markers.h"
#include "MetaData/MetaData.h"
#include "MetaData/MetaDataImplRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PN {

// A whole "fmt " chunk, header included: 24 bytes, or 26 for float data.
// 20 bits are written as 24.
std::string MakeFmtChunk(int channels, uint32_t frameRate, int bits, bool isFloat);

// The extensible form's whole "fmt " chunk (48 bytes), with the speakers'
// mask; and whether the form needs it: more than two channels, or integer
// samples of more than 16 bits.
std::string MakeExtensibleFmtChunk(int channels, uint32_t frameRate, int bits, bool isFloat, uint32_t mask);
bool NeedsExtensibleFmt(int channels, int bits, bool isFloat);

// The channel mask written for a sound of `channels` channels that came with
// none: the usual speakers for 1 to 8 channels (5.1 is 0x3F), 0 ("no
// speakers named") for other counts.
uint32_t DefaultChannelMask(int channels);
// The mask the metadata's layout gives `channels` channels, else the default.
uint32_t ChannelMaskFor(const MetaData& metadata, int channels);

// Gives the metadata a WAV tag store (a MetaDataImplWAV) when it has another
// kind, keeping every common field, the bext bytes, SNDM records and markers.
void ConvertToWAV(MetaData& metadata);

// Marker bodies; empty for no markers.
std::string MakeCUEChunk(const Markers& markers);
std::string MakeLISTChunk(const Markers& markers); // LIST body of type "adtl"
std::string MakeR64MChunk(const Markers& markers);

// One "r64m" marker record: 320 bytes, its label from byte 28 on.
constexpr size_t kR64MRecordSize = 320;
constexpr size_t kR64MLabelOffset = 28;
constexpr size_t kR64MLabelSize = 256;

struct WAVMetadataChunks {
    std::string cue;  // "cue " body
    std::string adtl; // "LIST" body of type "adtl"
    std::string r64m;
    std::string id3;
    std::string bext; // empty when every byte of the metadata's bext is zero
    std::string sndm;
    // The tag store's own chunks, then its INFO "LIST", in writing order.
    std::vector<TextRecord> extra;
    // The chunks it keeps in their files, written last.
    std::vector<ChunkReference> references;
    uint64_t referencedTotal = 0; // their bytes, in both totals below
    // Every marker lies within the 32-bit positions of a cue point, so an
    // RF64 file can carry the cue points beside its "r64m" markers.
    bool cueFits = true;
    SpeakerLayout layout;
    // Bytes (headers and pads included) that the metadata chunks add to a RIFF
    // file (with cue and adtl) and to an RF64 file (with r64m, and cue and
    // adtl when they fit).
    uint64_t riffTotal = 0;
    uint64_t rf64Total = 0;
};

// The chunks of the metadata; `extra` stays empty unless its tag store is a
// MetaDataImplWAV (see ConvertToWAV).
WAVMetadataChunks MakeWAVMetadataChunks(const MetaData& metadata);

// Bytes that a chunk of `size` body bytes takes in a file: header and pad included.
inline uint64_t ChunkFootprint(uint64_t size) { return size == 0 ? 0 : size + (size & 1) + 8; }

// The expected size of a RIFF export; the export turns to RF64 at 0xFFF00000.
uint64_t EstimateWAVFileSize(int channels, uint64_t frames, int bits, MetaData metadata);

// The bytes before and after the samples of a streamed WAV file: RIFF, or RF64
// when the file would reach 4 GiB.
void MakeWAVStreamHeader(int channels, double frameRate, int bits, bool isFloat, uint64_t frames,
                         const MetaData& metadata, bool withMetaData, std::string& header, std::string& trailer);

} // namespace PN
