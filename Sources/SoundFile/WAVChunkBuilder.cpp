/*
 * Turns sound parameters and a MetaData into the bytes of WAV and RF64 chunks. The marker builders
 * and MakeWAVMetadataChunks return chunk bodies without headers, while the two format builders
 * return a whole chunk. MakeWAVMetadataChunks gathers the bodies and sums their footprints into
 * one total for RIFF and one for RF64. MakeWAVStreamHeader chooses between the two forms from
 * those totals, writes the sizes into the header and then emits the same chunks as the trailer.
 * Since the sizes are written before the trailer exists, the sums and the emitted chunks must stay
 * in step. The tag store has to be a MetaDataImplWAV for its own chunks to be included, hence the
 * calls to ConvertToWAV.
 */
#include "SoundFile/WAVChunkBuilder.h"

#include "MetaData/MetaDataImplID3.h"
#include "MetaData/MetaDataImplWAV.h"
#include "SoundFile/ByteOrderIO.h"

#include <algorithm>

namespace PN {

namespace {

// One less than kR64MLabelSize, so that even a cut label is followed by a zero byte of the record.
constexpr size_t kR64MLabelMax = 255;
constexpr uint32_t kR64MFlags = 0x11; // a marker (bit 0); bit 4 is always set

// Rounds up to whole bytes: 16 bits take 2, 20 bits take (19 / 8) + 1 = 3, which agrees with the
// format chunks writing 20 bits as 24.
uint64_t SampleBytes(int bits) { return uint64_t((bits - 1) / 8 + 1); }

void AppendChunk(std::string& out, FourCC id, const std::string& body)
{
    // Not even a header is written for an empty body. ChunkFootprint gives 0 for the same case,
    // which keeps the totals equal to the bytes written.
    if (body.empty())
        return;
    AppendFourCC(out, id);
    // The size leaves out the pad byte, though the pad does count in ChunkFootprint: a body of 5
    // bytes is stored as 5 and takes 14.
    AppendLE32(out, uint32_t(body.size()));
    out += body;
    if (body.size() & 1)
        out.push_back('\0');
}

} // namespace

std::string MakeFmtChunk(int channels, uint32_t frameRate, int bits, bool isFloat)
{
    // Must come before the block size: two channels at 20 bits would give 5 bytes a frame instead
    // of 6.
    if (bits == 20)
        bits = 24;
    const uint16_t blockAlign = uint16_t(channels * bits / 8);
    std::string chunk;
    AppendFourCC(chunk, FourCC("fmt "));
    // Float data has two bytes more, the extension size of 0 appended at the end.
    AppendLE32(chunk, isFloat ? 18 : 16);
    AppendLE16(chunk, isFloat ? 3 : 1);
    AppendLE16(chunk, uint16_t(channels));
    AppendLE32(chunk, frameRate);
    // WAVFile divides by this rate to get the frame count from the data size, so it has to match
    // the block size and frame rate.
    AppendLE32(chunk, frameRate * blockAlign);
    AppendLE16(chunk, blockAlign);
    AppendLE16(chunk, uint16_t(bits));
    if (isFloat)
        AppendLE16(chunk, 0);
    return chunk;
}

std::string MakeExtensibleFmtChunk(int channels, uint32_t frameRate, int bits, bool isFloat, uint32_t mask)
{
    if (bits == 20)
        bits = 24;
    const uint16_t blockAlign = uint16_t(channels * bits / 8);
    std::string chunk;
    AppendFourCC(chunk, FourCC("fmt "));
    AppendLE32(chunk, 40);
    AppendLE16(chunk, 0xFFFE);
    AppendLE16(chunk, uint16_t(channels));
    AppendLE32(chunk, frameRate);
    AppendLE32(chunk, frameRate * blockAlign);
    AppendLE16(chunk, blockAlign);
    AppendLE16(chunk, uint16_t(bits));
    // The extension is 2 bytes of valid bits, 4 of mask and 16 of GUID; with the 16 basic bytes
    // and this field itself, that makes the 40 above.
    AppendLE16(chunk, 22);
    AppendLE16(chunk, uint16_t(bits)); // valid bits
    AppendLE32(chunk, mask);
    // The sub-format: the plain coding's number in the base GUID.
    AppendLE32(chunk, isFloat ? 3 : 1);
    // The explicit length is needed because the literal contains zero bytes, and the first one
    // would otherwise end the string.
    chunk += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
    return chunk;
}

bool NeedsExtensibleFmt(int channels, int bits, bool isFloat)
{
    // Stereo float keeps the plain form at any bit depth.
    return channels > 2 || (!isFloat && bits > 16);
}

uint32_t DefaultChannelMask(int channels)
{
    // Mono is the front centre; 3.0, quad, 5.0, 5.1, 6.1 and 7.1 after them.
    static const uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    // The table is indexed by channel count, and each mask has as many bits set as its index. Nine
    // channels or more, or a negative count, give 0.
    return channels >= 0 && size_t(channels) < std::size(kMasks) ? kMasks[channels] : 0;
}

uint32_t ChannelMaskFor(const MetaData& metadata, int channels)
{
    const SpeakerLayout& layout = metadata.SpeakerLayout();
    // What decides is whether the layout applies, not its mask, so a mask of 0 in a layout that
    // applies is written as 0.
    return layout.AppliesTo(channels) ? layout.mask : DefaultChannelMask(channels);
}

void ConvertToWAV(MetaData& metadata)
{
    // A store that is already of this kind is left alone, along with the chunks and file
    // references it holds.
    if (!dynamic_cast<const MetaDataImplWAV*>(&metadata.Impl()))
        metadata = ConvertMetaData<MetaDataImplWAV>(metadata);
}

std::string MakeCUEChunk(const Markers& markers)
{
    if (markers.Empty())
        return {};
    std::string body;
    AppendLE32(body, uint32_t(markers.Size()));
    for (int i = 0; i < markers.Size(); ++i) {
        const uint32_t position = uint32_t(markers.At(i).Position());
        // The index serves as the cue point's identifier. MakeLISTChunk writes the same index into
        // each label, which is how a reader pairs the two.
        AppendLE32(body, uint32_t(i));
        AppendLE32(body, position);
        AppendFourCC(body, FourCC("data"));
        AppendLE32(body, 0); // chunk start
        AppendLE32(body, 0); // block start
        // WAVFile::ReadCuePoints takes the position from this last field and skips the first one.
        AppendLE32(body, position);
    }
    return body;
}

std::string MakeLISTChunk(const Markers& markers)
{
    if (markers.Empty())
        return {};
    std::string body;
    AppendFourCC(body, FourCC("adtl"));
    for (int i = 0; i < markers.Size(); ++i) {
        const std::string& name = markers.At(i).Name();
        // The size counts the padded text, so it is even and no pad byte follows.
        AppendFourCC(body, FourCC("labl"));
        AppendLE32(body, uint32_t(4 + PaddedStringSize(name)));
        AppendLE32(body, uint32_t(i));
        // An offset, not a pointer, because the resize may move the buffer.
        const size_t at = body.size();
        body.resize(at + PaddedStringSize(name));
        PutPaddedString(body.data() + at, name);
    }
    return body;
}

std::string MakeR64MChunk(const Markers& markers)
{
    // Zero-filled, so the bytes between position and label, and those behind a short label, need
    // no writing. No markers give an empty body.
    std::string body(kR64MRecordSize * size_t(markers.Size()), '\0');
    for (int i = 0; i < markers.Size(); ++i) {
        char* record = body.data() + kR64MRecordSize * size_t(i);
        // ReadR64M drops records without bit 0 and discards the label when bit 3 is set; these
        // flags have the first and not the second.
        PutLE32(record, kR64MFlags);
        PutLE64(record + 4, uint64_t(markers.At(i).Position()));
        const std::string& name = markers.At(i).Name();
        std::copy_n(name.data(), std::min(name.size(), kR64MLabelMax), record + kR64MLabelOffset);
    }
    return body;
}

WAVMetadataChunks MakeWAVMetadataChunks(const MetaData& metadata)
{
    WAVMetadataChunks chunks;
    const Markers& markers = metadata.Markers();
    chunks.cue = MakeCUEChunk(markers);
    chunks.adtl = MakeLISTChunk(markers);
    chunks.r64m = MakeR64MChunk(markers);
    // One position outside 0 to 0xFFFFFFFF clears the flag for the whole set, which keeps both cue
    // points and labels out of an RF64 file.
    for (int i = 0; i < markers.Size(); ++i)
        chunks.cueFits = chunks.cueFits && markers.At(i).Position() >= 0 && markers.At(i).Position() <= 0xFFFFFFFF;
    chunks.layout = metadata.SpeakerLayout();
    chunks.id3 = MakeID3Chunk(metadata);
    if (!metadata.Bext().IsEmpty())
        chunks.bext = metadata.Bext().Data();
    if (!metadata.SNDMRecords().IsEmpty())
        chunks.sndm = MakeSNDMChunk(metadata.SNDMRecords());
    if (const auto* wav = dynamic_cast<const MetaDataImplWAV*>(&metadata.Impl())) {
        for (int i = 0, n = wav->InfoItemCount(); i < n; ++i)
            chunks.extra.push_back({wav->InfoItemKey(i), wav->InfoItemText(i)});
        for (const ChunkReference& reference : wav->References()) {
            chunks.references.push_back(reference);
            chunks.referencedTotal += ChunkFootprint(reference.size);
        }
    }

    // The part both forms share. A chunk added to the trailer has to be counted here or in the
    // form-specific sums below.
    uint64_t common = ChunkFootprint(chunks.id3.size()) + ChunkFootprint(chunks.bext.size()) +
                      ChunkFootprint(chunks.sndm.size());
    for (const TextRecord& chunk : chunks.extra)
        common += ChunkFootprint(chunk.text.size());
    // Included in both totals, so a caller that leaves the referenced chunks out must subtract it
    // from both.
    common += chunks.referencedTotal;
    chunks.riffTotal = common + ChunkFootprint(chunks.cue.size()) + ChunkFootprint(chunks.adtl.size());
    chunks.rf64Total = common + ChunkFootprint(chunks.r64m.size());
    if (chunks.cueFits)
        chunks.rf64Total += ChunkFootprint(chunks.cue.size()) + ChunkFootprint(chunks.adtl.size());
    return chunks;
}

// The metadata is taken by value, so the conversion does not touch the caller's object.
uint64_t EstimateWAVFileSize(int channels, uint64_t frames, int bits, MetaData metadata)
{
    ConvertToWAV(metadata);
    // The extensible header takes 24 bytes more, and its "fact" chunk 12.
    const uint64_t header = channels > 2 || bits > 16 ? 80 : 44;
    return MakeWAVMetadataChunks(metadata).riffTotal + frames * uint64_t(channels) * SampleBytes(bits) + header;
}

void MakeWAVStreamHeader(int channels, double frameRate, int bits, bool isFloat, uint64_t frames,
                         const MetaData& metadata, bool withMetaData, std::string& header, std::string& trailer)
{
    // The speaker mask comes from the metadata even when withMetaData is false.
    const std::string fmt =
        NeedsExtensibleFmt(channels, bits, isFloat)
            ? MakeExtensibleFmtChunk(channels, uint32_t(frameRate), bits, isFloat, ChannelMaskFor(metadata, channels))
            : MakeFmtChunk(channels, uint32_t(frameRate), bits, isFloat);
    // Left at its defaults without metadata: the totals are 0 and the size sums below still hold.
    WAVMetadataChunks chunks;
    if (withMetaData) {
        MetaData copy = metadata;
        ConvertToWAV(copy);
        chunks = MakeWAVMetadataChunks(copy);
        // A stream carries what it holds in memory: the chunks kept in their
        // files stay out of it.
        chunks.riffTotal -= chunks.referencedTotal;
        chunks.rf64Total -= chunks.referencedTotal;
        chunks.references.clear();
    }
    const uint64_t dataBytes = frames * uint64_t(channels) * SampleBytes(bits);
    const uint64_t pad = dataBytes & 1;
    const uint64_t factBytes = isFloat ? 12 : 0;
    // Compares the whole file size as RIFF: 12 bytes of file header and 8 of data chunk header
    // make the 20. Staying below 4 GiB is what lets the RIFF branch cast its sizes to 32 bits
    // without loss.
    const bool rf64 = 20 + fmt.size() + factBytes + dataBytes + pad + chunks.riffTotal >= (uint64_t(1) << 32);

    header.clear();
    if (rf64) {
        AppendFourCC(header, FourCC("RF64"));
        AppendLE32(header, 0xFFFFFFFF);
        AppendFourCC(header, FourCC("WAVE"));
        AppendFourCC(header, FourCC("ds64"));
        AppendLE32(header, 28);
        // The size leaves out the first 8 bytes of the file. The 48 are 4 for "WAVE", 36 for the
        // ds64 chunk with its header and 8 for the data chunk header.
        AppendLE64(header, 48 + fmt.size() + factBytes + dataBytes + pad + chunks.rf64Total);
        AppendLE64(header, dataBytes);
        AppendLE64(header, frames);
        AppendLE32(header, 0); // table length
        header += fmt;
        if (isFloat) {
            AppendFourCC(header, FourCC("fact"));
            AppendLE32(header, 4);
            AppendLE32(header, uint32_t(std::min<uint64_t>(frames, 0xFFFFFFFF)));
        }
        AppendFourCC(header, FourCC("data"));
        // A placeholder; the real size is in ds64, which has to come before this chunk because
        // WAVFile refuses an RF64 data chunk it meets first.
        AppendLE32(header, 0xFFFFFFFF);
    } else {
        AppendFourCC(header, FourCC("RIFF"));
        // 4 bytes for "WAVE" and 8 for the data chunk header. 100 mono 16-bit frames without
        // metadata give 12 + 24 + 200 = 236, in a file of 244 bytes.
        AppendLE32(header, uint32_t(12 + fmt.size() + factBytes + dataBytes + pad + chunks.riffTotal));
        AppendFourCC(header, FourCC("WAVE"));
        header += fmt;
        if (isFloat) {
            AppendFourCC(header, FourCC("fact"));
            AppendLE32(header, 4);
            AppendLE32(header, uint32_t(frames));
        }
        AppendFourCC(header, FourCC("data"));
        AppendLE32(header, uint32_t(dataBytes));
    }

    trailer.clear();
    // The pad belongs to the data chunk, so it precedes every other trailer byte and is needed
    // without metadata too.
    if (pad)
        trailer.push_back('\0');
    if (!withMetaData)
        return;
    AppendChunk(trailer, FourCC("id3 "), chunks.id3);
    AppendChunk(trailer, FourCC("bext"), chunks.bext);
    AppendChunk(trailer, FourCC("SNDM"), chunks.sndm);
    // Follows the same choice as rf64Total: "r64m" records, then cue points and labels if they
    // fit. A RIFF file gets just the latter two.
    if (rf64) {
        AppendChunk(trailer, FourCC("r64m"), chunks.r64m);
        if (chunks.cueFits) {
            AppendChunk(trailer, FourCC("cue "), chunks.cue);
            AppendChunk(trailer, FourCC("LIST"), chunks.adtl);
        }
    } else {
        AppendChunk(trailer, FourCC("cue "), chunks.cue);
        AppendChunk(trailer, FourCC("LIST"), chunks.adtl);
    }
    for (const TextRecord& chunk : chunks.extra)
        AppendChunk(trailer, chunk.key, chunk.text);
}

} // namespace PN
