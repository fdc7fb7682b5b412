#include "FileFormats/FLACFormat.h"

#include "MetaData/MetaDataImplFLAC.h"
#include "MetaData/VorbisComments.h"
#include "SoundFile/ByteOrderIO.h"
#include "SoundFile/ReadDamage.h"
#include "SoundFile/WAVChunkBuilder.h"
#include "Utils/FileUtils.h"
#include "Utils/FourCC.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"

#include <FLAC++/decoder.h>
#include <FLAC++/encoder.h>
#include <FLAC/metadata.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <unistd.h>

namespace PN {
namespace {

constexpr int kExportBlockFrames = 4096;
constexpr size_t kWriteBufferBytes = 1 << 20;
// The longest stretch of lost frames filled with silence when the stream's
// length is unknown (about 24 s at 44.1 kHz): a longer jump is more likely a
// damaged header that passed its checksum by chance.
constexpr FLAC__uint64 kLongestLostStretch = FLAC__uint64(1) << 20;
// A file may announce any padding; more than this is not kept for it.
constexpr uint64_t kMostPaddingKept = uint64_t(1) << 20;

// The comment in which FLAC files name speakers other than FLAC's own for
// their channel count (a WAV channel mask in hexadecimal), as the flac tool
// writes and reads it.
const char* const kChannelMaskComment = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";

// FLAC's speakers for 1 to 8 channels.
uint32_t FLACChannelMask(int channels)
{
    static const uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return channels >= 0 && size_t(channels) < std::size(kMasks) ? kMasks[channels] : 0;
}

// The layout the comment names, when it names one speaker a channel.
SpeakerLayout LayoutOfComments(const TagFieldList& comments, int channels)
{
    const std::string& text = GetTagField(comments, kChannelMaskComment);
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return {};
    char* end = nullptr;
    const unsigned long mask = std::strtoul(text.c_str() + 2, &end, 16);
    if (*end != '\0' || mask > 0xFFFFFFFFul || std::popcount(static_cast<uint32_t>(mask)) != channels)
        return {};
    return {channels, static_cast<uint32_t>(mask)};
}

class FLACFormat : public FileFormat {
public:
    FLACFormat() : FileFormat("FLAC", "flac") {}

protected:
    std::unique_ptr<FileDecoder> DoMakeFileDecoder(const std::string& path) override
    {
        return std::make_unique<FLACDecoder>(path);
    }

    bool DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                  const MetaData& metadata, const ExportProgress& progress, std::string* error) override
    {
        return FLACExport(std::move(data), target, settings, metadata, progress, error);
    }
};

std::string IdBytes(uint32_t id)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((id >> shift) & 0xFF));
    return bytes;
}

// A whole chunk; an odd body is padded with "-", as these images always were.
std::string Chunk(FourCC key, const std::string& body)
{
    std::string chunk = IdBytes(key.Value());
    AppendLE32(chunk, static_cast<uint32_t>(body.size()));
    chunk += body;
    if (body.size() & 1)
        chunk.push_back('-');
    return chunk;
}

} // namespace

class MyFLACDecoder : public FLAC::Decoder::File {
public:
    unsigned channelCount_ = 0;
    double frameRate_ = 0;
    FLAC__uint64 frameCount_ = 0;
    int bitsPerSample_ = 0;
    double sampleScale_ = 1.0;

    std::vector<float> buffer_;
    size_t pendingFrames_ = 0;
    const float* readPointer_ = nullptr;
    bool atEnd_ = false;
    // Metadata is taken once: rewinding for a second pass reads it again.
    bool metadataTaken_ = false;
    // Damage libFLAC reported since the stream was last rewound; reported
    // once per decoder.
    std::string path_;
    bool damaged_ = false;
    bool damageReported_ = false;
    FLAC__StreamDecoderErrorStatus damage_ = FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC;
    FLAC__uint64 damageFrame_ = 0;
    FLAC__uint64 decodedTo_ = 0; // the frame after the last block decoded

    VorbisCommentReader comments_;
    BextChunk bext_;
    SNDMRecords sndmRecords_;
    MetaDataImplWAV wavRecords_;
    std::vector<ApplicationBlock> foreignBlocks_;
    std::shared_ptr<const FLAC__StreamMetadata> cueSheet_;
    uint64_t padding_ = 0;

    // Decodes until a block is pending or the stream ends. Damage does not
    // stop it: libFLAC looks for the next frame header, a frame failing its
    // checksum comes back as silence, and frames lost in between become
    // silence in the write callback. A decoder that cannot go on ends the
    // stream there.
    void DecodeBlock()
    {
        while (pendingFrames_ == 0 && !atEnd_) {
            const bool ok = process_single();
            const FLAC__StreamDecoderState state = get_state();
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM) {
                atEnd_ = true;
            } else if (!ok || state > FLAC__STREAM_DECODER_END_OF_STREAM) {
                NoteDamage(FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM);
                atEnd_ = true;
            }
            ReportDamage();
        }
    }

    void NoteDamage(FLAC__StreamDecoderErrorStatus status)
    {
        if (damaged_)
            return;
        damaged_ = true;
        damage_ = status;
        damageFrame_ = decodedTo_;
    }

    // A damaged file still gives what can be decoded; the user is told once
    // where it went wrong.
    void ReportDamage()
    {
        if (!damaged_ || damageReported_)
            return;
        damageReported_ = true;
        PN_LOG_INFO << "FLAC decoder: " << FLAC__StreamDecoderErrorStatusString[damage_] << " at frame "
                    << damageFrame_ << " of " << path_;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", frameRate_ > 0 ? double(damageFrame_) / frameRate_ : 0.0);
        ReportReadDamage(path_, "the FLAC file is damaged near " + std::string(seconds) + " s (frame " +
                                    std::to_string(damageFrame_) +
                                    "); what could not be decoded there is silence or missing");
    }

    // Back to the first audio frame; the metadata is not taken again.
    void Rewind()
    {
        pendingFrames_ = 0;
        atEnd_ = false;
        if (!reset() || !process_until_end_of_metadata())
            throw std::runtime_error("FLAC decoder cannot return to the start");
        decodedTo_ = 0;
        damaged_ = false;
    }

    // The frames the stream really holds, by decoding it to its end: for a
    // file whose header does not say (one written to a pipe) or whose end is
    // missing. Leaves the decoder at the first frame.
    FLAC__uint64 CountFrames()
    {
        FLAC__uint64 counted = 0;
        while (!atEnd_) {
            pendingFrames_ = 0;
            DecodeBlock();
            counted = std::max(counted, decodedTo_);
        }
        const bool damaged = damaged_;
        Rewind();
        damaged_ = damaged;
        return counted;
    }

    // Whether the block holding the header's last frame decodes: it does
    // not in a file cut short (an interrupted download).
    bool EndIsPresent()
    {
        if (frameCount_ == 0)
            return false;
        const bool found = seek_absolute(frameCount_ - 1) && pendingFrames_ > 0 && decodedTo_ >= frameCount_;
        Rewind();
        return found;
    }

protected:
    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame, const FLAC__int32* const buffer[]) override
    {
        const size_t blockFrames = frame->header.blocksize;
        const unsigned channels = channelCount_;
        const unsigned present = std::min<unsigned>(channels, frame->header.channels);
        // Frames skipped while libFLAC looked for the next header come back as
        // silence, so that what follows keeps its place. A start past the
        // known end, or an implausibly long jump, is not believed.
        const FLAC__uint64 start = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                       ? frame->header.number.sample_number
                                       : decodedTo_;
        size_t gap = 0;
        if (damaged_ && start > decodedTo_ && start - decodedTo_ <= kLongestLostStretch &&
            (frameCount_ == 0 || start + blockFrames <= frameCount_))
            gap = static_cast<size_t>(start - decodedTo_);
        // After lost sync libFLAC may deliver two blocks in one step: the
        // second goes behind what is still pending.
        const size_t kept = pendingFrames_;
        if (kept > 0 && readPointer_ != buffer_.data())
            std::memmove(buffer_.data(), readPointer_, kept * channels * sizeof(float));
        const size_t frames = kept + gap + blockFrames;
        if (buffer_.size() < frames * channels)
            buffer_.resize(frames * channels);
        std::fill_n(buffer_.data() + kept * channels, gap * channels, 0.0f);
        const float scale = static_cast<float>(sampleScale_);
        for (unsigned c = 0; c < channels; ++c) {
            float* out = buffer_.data() + (kept + gap) * channels + c;
            if (c >= present) {
                for (size_t f = 0; f < blockFrames; ++f, out += channels)
                    *out = 0;
                continue;
            }
            const FLAC__int32* in = buffer[c];
            for (size_t f = 0; f < blockFrames; ++f, out += channels)
                *out = static_cast<float>(in[f]) * scale;
        }
        decodedTo_ = start + blockFrames;
        pendingFrames_ = frames;
        readPointer_ = buffer_.data();
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void metadata_callback(const FLAC__StreamMetadata* metadata) override
    {
        if (metadataTaken_)
            return;
        switch (metadata->type) {
        case FLAC__METADATA_TYPE_STREAMINFO: {
            const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
            frameCount_ = info.total_samples;
            frameRate_ = info.sample_rate;
            channelCount_ = info.channels;
            bitsPerSample_ = static_cast<int>(info.bits_per_sample);
            sampleScale_ = 1.0 / std::ldexp(1.0, bitsPerSample_ - 1);
            break;
        }
        case FLAC__METADATA_TYPE_APPLICATION:
            ReadApplication(metadata);
            break;
        case FLAC__METADATA_TYPE_CUESHEET:
            if (FLAC__StreamMetadata* copy = FLAC__metadata_object_clone(metadata))
                cueSheet_.reset(copy, [](const FLAC__StreamMetadata* block) {
                    FLAC__metadata_object_delete(const_cast<FLAC__StreamMetadata*>(block));
                });
            break;
        case FLAC__METADATA_TYPE_PADDING:
            padding_ += metadata->length;
            break;
        case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
            const FLAC__StreamMetadata_VorbisComment& block = metadata->data.vorbis_comment;
            for (FLAC__uint32 i = 0; i < block.num_comments; ++i) {
                const FLAC__StreamMetadata_VorbisComment_Entry& entry = block.comments[i];
                comments_.AddEntry(std::string(reinterpret_cast<const char*>(entry.entry), entry.length));
            }
            break;
        }
        case FLAC__METADATA_TYPE_PICTURE: {
            const FLAC__StreamMetadata_Picture& block = metadata->data.picture;
            FLACPicture picture;
            picture.type = static_cast<uint32_t>(block.type);
            picture.mimeType = block.mime_type ? block.mime_type : "";
            picture.description = block.description ? reinterpret_cast<const char*>(block.description) : "";
            picture.width = block.width;
            picture.height = block.height;
            picture.depth = block.depth;
            picture.colours = block.colors;
            if (block.data)
                picture.data.assign(reinterpret_cast<const char*>(block.data), block.data_length);
            comments_.AddPicture(std::move(picture));
            break;
        }
        default:
            break;
        }
    }

    void error_callback(FLAC__StreamDecoderErrorStatus status) override { NoteDamage(status); }

private:
    void ReadApplication(const FLAC__StreamMetadata* metadata)
    {
        const FLAC__StreamMetadata_Application& block = metadata->data.application;
        const uint32_t id = FourCC::FromBigEndianBytes(block.id).Value();
        const size_t length = metadata->length >= 4 ? metadata->length - 4 : 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.data);
        const bool riff = id == FourCC("riff").Value();
        if (!riff && id != FourCC("aiff").Value()) {
            foreignBlocks_.push_back({id, std::string(reinterpret_cast<const char*>(bytes), bytes ? length : 0)});
            return;
        }
        if (!bytes || length < 8)
            return; // no whole chunk header
        const FourCC key = FourCC::FromBigEndianBytes(bytes);
        const uint32_t size = GetLE32(reinterpret_cast<const char*>(bytes) + 4);
        // The chunk's own size, not the block's: an odd chunk is followed by
        // its pad byte, which is no part of it.
        const std::string body(reinterpret_cast<const char*>(bytes) + 8, std::min<size_t>(size, length - 8));
        if (key == FourCC("SNDM")) {
            try {
                sndmRecords_.Parse(body);
            } catch (const std::exception& e) {
                PN_LOG_WARN << "FLAC: unreadable SNDM chunk: " << e.what();
            }
        } else if (key == FourCC("bext")) {
            bext_ = BextChunk(body);
        } else if (riff && !(key == FourCC("RIFF")) && !(key == FourCC("data")) && !(key == FourCC("fmt "))) {
            // Added, not set: a WAV file has two LIST chunks when it has both
            // tags (INFO) and marker names (adtl).
            wavRecords_.AddRecord(key, body);
        }
    }
};

std::string FLACInitStatusName(int status)
{
    static const char* const kNames[] = {"OK", "UNSUPPORTED_CONTAINER", "INVALID_CALLBACKS", "MEMORY_ALLOCATION_ERROR",
                                         "ERROR_OPENING_FILE", "ALREADY_INITIALIZED"};
    if (status >= 0 && status < int(std::size(kNames)))
        return kNames[status];
    return std::to_string(status);
}

FLACDecoder::FLACDecoder(const std::string& path) : decoder_(std::make_unique<MyFLACDecoder>()), format_(16, 0)
{
    MyFLACDecoder& d = *decoder_;
    if (!d.is_valid())
        throw std::runtime_error("error allocating FLAC decoder");
    if (!d.set_metadata_respond_all())
        throw std::runtime_error("set_metadata_respond_all returned false");
    const FLAC__StreamDecoderInitStatus status = d.init(path);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw std::runtime_error("error initializing FLAC decoder: " + FLACInitStatusName(status));
    if (!d.process_until_end_of_metadata())
        throw std::runtime_error("error processing FLAC metadata");
    d.damaged_ = false; // junk before the stream (an ID3 tag) is skipped, not damage
    d.metadataTaken_ = true;
    d.path_ = path;
    if (d.channelCount_ == 0 || d.frameRate_ == 0)
        throw std::runtime_error("FLAC metadata not found");
    // A stream written to a pipe has no length in its header, and a file cut
    // short has less than its header says: then the frames are counted.
    if (!d.EndIsPresent()) {
        const FLAC__uint64 counted = d.CountFrames();
        if (counted == 0)
            throw std::runtime_error("FLAC file holds no decodable audio");
        // Cut short without a decoding error: the damage is where it ends.
        if (d.frameCount_ != 0 && counted < d.frameCount_ && !d.damaged_) {
            d.NoteDamage(FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC);
            d.damageFrame_ = counted;
        }
        d.ReportDamage();
        d.frameCount_ = counted;
        countedAtOpening_ = true;
    }

    format_ = ImportedFormat(d.bitsPerSample_, 0);
    std::unique_ptr<MetaDataImplFLAC> tags =
        MakeMetaDataImplFLAC(d.comments_.Items(), d.wavRecords_, d.foreignBlocks_, d.comments_.OtherPictures());
    tags->SetCueSheet(d.cueSheet_, d.frameRate_);
    const PN::SpeakerLayout layout = LayoutOfComments(tags->Items(), static_cast<int>(d.channelCount_));
    tags->SetPadding(static_cast<uint32_t>(std::min<uint64_t>(d.padding_, kMostPaddingKept)));
    MetaData metadata(std::move(tags), d.bext_, d.sndmRecords_);
    if (layout.channels > 0)
        metadata.SetSpeakerLayout(layout);
    d.comments_.Apply(metadata, d.frameRate_, path);
    format_.metadata = metadata;
}

FLACDecoder::~FLACDecoder() = default;

int FLACDecoder::ChannelCount() const { return static_cast<int>(decoder_->channelCount_); }
double FLACDecoder::FrameRate() const { return decoder_->frameRate_; }
SampleTime FLACDecoder::FrameCount() const { return static_cast<SampleTime>(decoder_->frameCount_); }

int FLACDecoder::GetSamples(float* out, int frames)
{
    MyFLACDecoder& d = *decoder_;
    const size_t channels = d.channelCount_;
    int got = 0;
    while (got < frames) {
        if (d.pendingFrames_ == 0)
            d.DecodeBlock();
        if (d.pendingFrames_ == 0)
            break;
        const size_t n = std::min(d.pendingFrames_, static_cast<size_t>(frames - got));
        std::memcpy(out + size_t(got) * channels, d.readPointer_, n * channels * sizeof(float));
        d.readPointer_ += n * channels;
        d.pendingFrames_ -= n;
        got += static_cast<int>(n);
    }
    return got;
}

void FLACDecoder::Seek(SampleTime frame)
{
    MyFLACDecoder& d = *decoder_;
    d.pendingFrames_ = 0;
    d.atEnd_ = static_cast<FLAC__uint64>(frame) >= d.frameCount_;
    if (d.atEnd_)
        return;
    frame = std::max<SampleTime>(frame, 0);
    d.decodedTo_ = static_cast<FLAC__uint64>(frame);
    if (d.seek_absolute(static_cast<FLAC__uint64>(frame)))
        return;
    // libFLAC's search fails near damage: decode forward from the start,
    // as a first read does, with lost frames as silence.
    d.Rewind();
    d.damaged_ = d.damageReported_;
    std::vector<float> scratch(size_t(4096) * d.channelCount_);
    for (SampleTime at = 0; at < frame;) {
        const int n = GetSamples(scratch.data(), static_cast<int>(std::min<SampleTime>(4096, frame - at)));
        if (n <= 0)
            break;
        at += n;
    }
}

std::vector<std::string> MakeRiffImageBlocks(int channels, double frameRate, SampleTime frames,
                                             const FormatSettings& settings, const MetaData& metadata)
{
    std::vector<std::string> blocks(1); // the header, sized at the end
    if (!metadata.Bext().IsEmpty())
        blocks.push_back(Chunk("bext", metadata.Bext().Data()));
    const int bits = settings.bitDepth;
    blocks.push_back(MakeFmtChunk(channels, static_cast<uint32_t>(frameRate), bits, false));
    const uint64_t bytesPerSample = static_cast<uint64_t>(std::max(1, (bits + 7) / 8));
    const uint32_t dataSize =
        static_cast<uint32_t>(static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) * bytesPerSample);
    std::string data = "data";
    AppendLE32(data, dataSize);
    blocks.push_back(data);
    if (!metadata.SNDMRecords().IsEmpty())
        blocks.push_back(Chunk("SNDM", MakeSNDMChunk(metadata.SNDMRecords())));
    const MetaDataImplWAV* wav = dynamic_cast<const MetaDataImplWAV*>(&metadata.Impl());
    if (const auto* flac = dynamic_cast<const MetaDataImplFLAC*>(&metadata.Impl()))
        wav = &flac->WAVPart();
    if (wav)
        for (int i = 0; i < wav->InfoItemCount(); ++i)
            blocks.push_back(Chunk(wav->InfoItemKey(i), wav->InfoItemText(i)));

    // The size a WAV file with these chunks and the samples has, the samples'
    // pad byte included.
    uint64_t total = 12 + dataSize + (dataSize & 1);
    for (size_t i = 1; i < blocks.size(); ++i)
        total += blocks[i].size();
    blocks[0] = "RIFF";
    AppendLE32(blocks[0], static_cast<uint32_t>(total - 8));
    blocks[0] += "WAVE";
    return blocks;
}

namespace {

// libFLAC's output into the claimed descriptor, gathered into large writes.
// libFLAC seeks back at the end to complete the stream information and the
// seek table; errors cannot cross libFLAC, so they are kept for the end.
class FLACWriter : public FLAC::Encoder::Stream {
public:
    explicit FLACWriter(const ExportTarget& target) : target_(target) { buffer_.reserve(kWriteBufferBytes); }

    bool Flush()
    {
        if (failed_)
            return false;
        try {
            WriteFully(target_.fd, buffer_.data(), buffer_.size(), target_.path);
            position_ += buffer_.size();
            buffer_.clear();
        } catch (const SystemError& e) {
            PN_LOG_ERROR << "FLAC export: " << e.what();
            failed_ = true;
            failure_ = e.ErrorText();
        }
        return !failed_;
    }
    bool Failed() const { return failed_; }
    // Why the output failed, in the system's words; empty when it did not.
    const std::string& Failure() const { return failure_; }

protected:
    FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte bytes[], size_t count, uint32_t,
                                                  uint32_t) override
    {
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        if (buffer_.size() >= kWriteBufferBytes && !Flush())
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override
    {
        if (!Flush())
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        if (lseek(target_.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
            failed_ = true;
            failure_ = strerror(errno);
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        position_ = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override
    {
        *offset = position_ + buffer_.size();
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

private:
    ExportTarget target_;
    std::vector<FLAC__byte> buffer_;
    FLAC__uint64 position_ = 0;
    bool failed_ = false;
    std::string failure_;
};

struct BlockDeleter {
    void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};
using BlockPtr = std::unique_ptr<FLAC__StreamMetadata, BlockDeleter>;

BlockPtr NewBlock(FLAC__MetadataType type)
{
    BlockPtr block(FLAC__metadata_object_new(type));
    if (!block)
        throw std::bad_alloc();
    return block;
}

BlockPtr ApplicationBlockFor(uint32_t id, const std::string& data)
{
    BlockPtr block = NewBlock(FLAC__METADATA_TYPE_APPLICATION);
    const std::string idBytes = IdBytes(id);
    std::memcpy(block->data.application.id, idBytes.data(), 4);
    std::vector<FLAC__byte> bytes(data.begin(), data.end());
    if (!FLAC__metadata_object_application_set_data(block.get(), bytes.data(), unsigned(bytes.size()), true))
        throw std::bad_alloc();
    return block;
}

// The file's cue sheet again, while the sound has the length and rate its
// offsets were counted in (its lead-out is at the end of the sound); null
// otherwise, or when libFLAC would refuse it.
BlockPtr CueSheetFor(const MetaDataImplFLAC& tags, double rate, SampleTime frames)
{
    const FLAC__StreamMetadata* block = tags.CueSheet().get();
    if (!block)
        return nullptr;
    const FLAC__StreamMetadata_CueSheet& sheet = block->data.cue_sheet;
    const bool sameLength = sheet.num_tracks > 0 && tags.CueSheetRate() == static_cast<uint32_t>(rate) &&
                            sheet.tracks[sheet.num_tracks - 1].offset == static_cast<FLAC__uint64>(frames);
    const char* violation = nullptr;
    if (!sameLength || !FLAC__format_cuesheet_is_legal(&sheet, sheet.is_cd, &violation)) {
        PN_LOG_INFO << "FLAC: the cue sheet is not written: "
                    << (sameLength ? violation : "the sound's length or rate has changed");
        return nullptr;
    }
    BlockPtr copy(FLAC__metadata_object_clone(block));
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

} // namespace

bool FLACExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                const MetaData& metadata, const ExportProgress& progress, std::string* error)
{
    // A failed write stops libFLAC with its own words for it; ours are better.
    auto failed = [&](const FLACWriter& writer) {
        if (error && !writer.Failure().empty())
            *error = writer.Failure();
        return false;
    };
    FLACWriter encoder(target);
    if (!encoder.is_valid()) {
        std::fputs("couldn't initialize flac encoder\n", stdout);
        return false;
    }
    const int channels = data->ChannelCount();
    const int bits = settings.bitDepth;
    const SampleTime frames = data->MaxFrameCount();
    const double rate = data->FrameRate();
    if (!encoder.set_compression_level(static_cast<uint32_t>(std::max(0, settings.compressionLevel))) ||
        !encoder.set_channels(static_cast<uint32_t>(channels)) ||
        !encoder.set_bits_per_sample(static_cast<uint32_t>(bits)) ||
        !encoder.set_sample_rate(static_cast<uint32_t>(rate)) ||
        !encoder.set_total_samples_estimate(static_cast<FLAC__uint64>(frames)))
        return false;

    std::vector<BlockPtr> blocks;
    BlockPtr seekTable = NewBlock(FLAC__METADATA_TYPE_SEEKTABLE);
    const uint32_t spacing = std::max<uint32_t>(1, static_cast<uint32_t>(rate * 10));
    if (frames > 0 && !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
                          seekTable.get(), spacing, static_cast<FLAC__uint64>(frames)))
        return false;
    blocks.push_back(std::move(seekTable));

    std::vector<FLACPicture> pictures;
    if (const Image artwork = metadata.Artwork(); artwork.IsValid() && !artwork.Encoded().empty())
        pictures.push_back(FrontCoverPicture(artwork));
    if (const auto* flac = dynamic_cast<const MetaDataImplFLAC*>(&metadata.Impl()))
        for (const std::string& body : flac->OtherPictures())
            if (FLACPicture other; ParseFLACPicture(body, other))
                pictures.push_back(std::move(other));
    bool iconTaken = false, otherIconTaken = false;
    for (FLACPicture& cover : pictures) {
        // libFLAC refuses a stream with a second file icon; a kept picture
        // from an Ogg file may be one.
        bool& taken = cover.type == 1 ? iconTaken : otherIconTaken;
        if (cover.type == 1 || cover.type == 2) {
            if (taken)
                continue;
            taken = true;
        }
        BlockPtr picture = NewBlock(FLAC__METADATA_TYPE_PICTURE);
        picture->data.picture.type = static_cast<FLAC__StreamMetadata_Picture_Type>(cover.type);
        picture->data.picture.width = cover.width;
        picture->data.picture.height = cover.height;
        picture->data.picture.depth = cover.depth;
        picture->data.picture.colors = cover.colours;
        std::vector<FLAC__byte> copy(cover.data.begin(), cover.data.end());
        std::vector<FLAC__byte> description(cover.description.begin(), cover.description.end());
        description.push_back(0);
        if (!FLAC__metadata_object_picture_set_mime_type(picture.get(), cover.mimeType.data(), true) ||
            !FLAC__metadata_object_picture_set_description(picture.get(), description.data(), true) ||
            !FLAC__metadata_object_picture_set_data(picture.get(), copy.data(), FLAC__uint32(copy.size()), true))
            return false;
        if (const char* violation = nullptr; !FLAC__format_picture_is_legal(&picture->data.picture, &violation)) {
            PN_LOG_WARN << "FLAC: a picture is not written: " << (violation ? violation : "libFLAC refuses it");
            continue;
        }
        blocks.push_back(std::move(picture));
    }

    BlockPtr comments = NewBlock(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    // The speakers of a WAV file with a mask of its own: a read comment may
    // name those of a sound with other channels, so it is made anew.
    TagFieldList commentList = VorbisCommentsForExport(metadata, rate);
    std::erase_if(commentList,
                  [](const auto& comment) { return strcasecmp(comment.first.c_str(), kChannelMaskComment) == 0; });
    if (const SpeakerLayout& layout = metadata.SpeakerLayout();
        layout.AppliesTo(channels) && layout.mask != FLACChannelMask(channels)) {
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%04X", layout.mask);
        AddTagField(commentList, kChannelMaskComment, mask);
    }
    for (const auto& [name, value] : commentList) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str()))
            continue; // a name libFLAC refuses
        if (!FLAC__metadata_object_vorbiscomment_append_comment(comments.get(), entry, false))
            std::free(entry.entry);
    }
    blocks.push_back(std::move(comments));

    if (settings.keepForeignMetadata)
        for (const std::string& chunk : MakeRiffImageBlocks(channels, rate, frames, settings, metadata))
            blocks.push_back(ApplicationBlockFor(FourCC("riff").Value(), chunk));
    if (const auto* flac = dynamic_cast<const MetaDataImplFLAC*>(&metadata.Impl())) {
        for (const ApplicationBlock& block : flac->ApplicationBlocks())
            blocks.push_back(ApplicationBlockFor(block.id, block.data));
        if (BlockPtr cueSheet = CueSheetFor(*flac, rate, frames))
            blocks.push_back(std::move(cueSheet));
        // The room the file had for tags, so that a tag editor need not
        // rewrite the whole file after this save either.
        if (flac->Padding() > 0) {
            BlockPtr padding = NewBlock(FLAC__METADATA_TYPE_PADDING);
            padding->length = flac->Padding();
            blocks.push_back(std::move(padding));
        }
    }

    std::vector<FLAC__StreamMetadata*> pointers;
    for (const BlockPtr& block : blocks)
        pointers.push_back(block.get());
    if (!encoder.set_metadata(pointers.data(), static_cast<uint32_t>(pointers.size())))
        return false;
    const FLAC__StreamEncoderInitStatus status = encoder.init();
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        std::fprintf(stderr, "ERROR: initializing encoder: %s\n", FLAC__StreamEncoderInitStatusString[status]);
        return false;
    }

    const size_t values = static_cast<size_t>(kExportBlockFrames) * static_cast<size_t>(channels);
    std::vector<float> floats(values);
    std::vector<FLAC__int32> ints(values);
    const double full = std::ldexp(1.0, bits - 1);
    SampleTime done = 0;
    for (;;) {
        const int got = data->GetSamples(floats.data(), done, kExportBlockFrames);
        if (got <= 0)
            break;
        const size_t n = static_cast<size_t>(got) * static_cast<size_t>(channels);
        for (size_t i = 0; i < n; ++i) {
            const double x = double(floats[i]) * full;
            // NaN has no integer form: it is written as silence.
            ints[i] = std::isnan(x) ? 0 : x >= full - 1 ? FLAC__int32(full - 1) : x <= -full ? FLAC__int32(-full) : FLAC__int32(x);
        }
        done += got;
        if (!encoder.process_interleaved(ints.data(), static_cast<uint32_t>(got)) ||
            (progress && !progress(double(done) / double(frames)))) {
            encoder.finish();
            return failed(encoder);
        }
    }
    const bool finished = encoder.finish();
    if (!encoder.Flush() || !finished || encoder.Failed())
        return failed(encoder);
    return true;
}

void RegisterFLACFormat()
{
    static FLACFormat format;
    static std::once_flag once;
    std::call_once(once, [] { RegisterFileFormat(&format); });
}

} // namespace PN
