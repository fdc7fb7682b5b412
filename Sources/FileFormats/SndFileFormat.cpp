/*
 * Decodes files through libsndfile to interleaved floats and writes sound data back out through
 * it. A decoder's Open picks a read path from the file's subtype, GetSamples follows it and moves
 * position_, and Seek falls back on decoding forward, reopening if need be, where libsndfile
 * cannot seek. An export turns the settings into a format code, then pulls blocks of floats from
 * the data, converts integer PCM itself and writes through a buffered IO object. There the order
 * matters: blocks, then closing the handle, then flushing the buffer, with success reported after
 * all three.
 */
#include "FileFormats/SndFileFormat.h"

#include "FileFormats/SndFileBufferedIO.h"

#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/SampleConversion.h"
#include "SoundFile/SoundDataSource.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

using FileType = FormatSettings::FileType;
using Codec = FormatSettings::Codec;

constexpr int kExportBlockFrames = 4096;
constexpr size_t kRawPieceBytes = 256 * 1024; // the IO buffer's size: larger reads go past it
constexpr double kVOXFrameRate = 8000;

class SndFileFormat : public FileFormat {
public:
    SndFileFormat() : FileFormat("SndFile", "wav")
    {
        for (const char* extension : {"w64", "vox", "sd2", "sd2f"})
            AddExtension(extension);
    }

protected:
    std::unique_ptr<FileDecoder> DoMakeFileDecoder(const std::string& path) override
    {
        return std::make_unique<SndFileDecoder>(path);
    }

    bool DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings, const MetaData&,
                  const ExportProgress& progress, std::string* error) override
    {
        return SndFileExport(std::move(data), target, settings, progress, error);
    }
};

struct SubtypeForm {
    int subtype;
    int bitDepth;
    Codec codec;
    bool floatingPoint;
};

// Searched from the top by subtype. bitDepth is the depth reported, not the stored size:
// compressed codings such as GSM report 8, and doubles report 32 with floatingPoint set.
constexpr SubtypeForm kSubtypeForms[] = {
    {SF_FORMAT_PCM_S8, 8, Codec::none, false},     {SF_FORMAT_PCM_U8, 8, Codec::none, false},
    {SF_FORMAT_GSM610, 8, Codec::none, false},     {SF_FORMAT_VOX_ADPCM, 8, Codec::none, false},
    {SF_FORMAT_G721_32, 8, Codec::none, false},    {SF_FORMAT_G723_24, 8, Codec::none, false},
    {SF_FORMAT_G723_40, 8, Codec::none, false},    {SF_FORMAT_DPCM_8, 8, Codec::none, false},
    {SF_FORMAT_ULAW, 8, Codec::u_law, false},      {SF_FORMAT_ALAW, 8, Codec::a_law, false},
    {SF_FORMAT_IMA_ADPCM, 8, Codec::ima4, false},  {SF_FORMAT_MS_ADPCM, 8, Codec::ms_adpcm, false},
    {SF_FORMAT_PCM_16, 16, Codec::none, false},    {SF_FORMAT_DWVW_12, 16, Codec::none, false},
    {SF_FORMAT_DWVW_16, 16, Codec::none, false},   {SF_FORMAT_DWVW_N, 16, Codec::none, false},
    {SF_FORMAT_DPCM_16, 16, Codec::none, false},   {SF_FORMAT_PCM_24, 24, Codec::none, false},
    {SF_FORMAT_DWVW_24, 24, Codec::none, false},   {SF_FORMAT_PCM_32, 32, Codec::none, false},
    {SF_FORMAT_FLOAT, 32, Codec::none, true},      {SF_FORMAT_DOUBLE, 32, Codec::none, true},
};

// Zero can mean unsupported because no container code used here is zero. AIFF and AIFC share one
// code.
int MajorFormat(FileType type)
{
    switch (type) {
    case FileType::aiff:
    case FileType::aifc:
        return SF_FORMAT_AIFF;
    case FileType::au:
        return SF_FORMAT_AU;
    case FileType::wave:
        return SF_FORMAT_WAV;
    case FileType::rf64:
        return SF_FORMAT_RF64;
    case FileType::caf:
        return SF_FORMAT_CAF;
    case FileType::wave64:
        return SF_FORMAT_W64;
    default:
        return 0;
    }
}

// Floating point wins over the bit depth and is written as 32-bit floats. Integer depths round up
// to the next stored size: 12 becomes 16, 20 becomes 24, and anything above 24 becomes 32. A depth
// below 1 or another codec gives 0, which SndFileFormatCode reports as unsupported.
int Subtype(const FormatSettings& settings)
{
    switch (settings.codec) {
    case Codec::none:
        if (settings.floatingPoint)
            return SF_FORMAT_FLOAT;
        if (settings.bitDepth < 1)
            return 0;
        if (settings.bitDepth <= 8)
            return SF_FORMAT_PCM_U8;
        if (settings.bitDepth <= 16)
            return SF_FORMAT_PCM_16;
        if (settings.bitDepth <= 24)
            return SF_FORMAT_PCM_24;
        return SF_FORMAT_PCM_32;
    case Codec::a_law:
        return SF_FORMAT_ALAW;
    case Codec::u_law:
        return SF_FORMAT_ULAW;
    case Codec::ima4:
        return SF_FORMAT_IMA_ADPCM;
    case Codec::ms_adpcm:
        return SF_FORMAT_MS_ADPCM;
    default:
        return 0;
    }
}

// The extensible header is the one the format allows for more than two
// channels or integer samples of more than 16 bits.
bool NeedsExtensibleWAV(int format, int channels)
{
    if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV)
        return false;
    // Stereo 16-bit stays plain, six channels of it do not, and 24-bit goes extensible even in
    // mono. Compressed codings stay plain whatever the channel count.
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32)
        return true;
    return channels > 2 && (subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_FLOAT);
}

// The data at 8000 Hz, read in order (the export reads it so).
SoundDataPtr ResampledForVOX(const SoundDataPtr& data)
{
    return ResampledSoundData(data, kVOXFrameRate);
}

// Codings in which every sample stands on its own: any frame decodes the
// same wherever reading starts, and seeking is arithmetic.
bool SampleBySampleCoding(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return true;
    default:
        return false;
    }
}

// Closes a file being written on every way out.
struct WriteHandle {
    SNDFILE* file = nullptr;
    ~WriteHandle()
    {
        if (file)
            sf_close(file);
    }
    // Clearing file keeps the destructor from closing it a second time. The result matters, since
    // closing still writes the header's final sizes.
    int Close()
    {
        const int result = sf_close(file);
        file = nullptr;
        return result;
    }
};

} // namespace

void RegisterSndFileFormat()
{
    // Static because the registry is handed a pointer to it, which has to stay good after this
    // function returns.
    static SndFileFormat format;
    static std::once_flag once;
    std::call_once(once, [] { RegisterFileFormat(&format); });
}

ImportedFormat ImportedFormatForSndFileSubtype(int subtype)
{
    for (const SubtypeForm& form : kSubtypeForms) {
        if (form.subtype == subtype) {
            ImportedFormat format(form.bitDepth, static_cast<int>(form.codec));
            format.floatingPoint = form.floatingPoint;
            return format;
        }
    }
    return ImportedFormat(16, static_cast<int>(Codec::none));
}

SndFileDecoder::SndFileDecoder(const std::string& path) : path_(path), format_(16, static_cast<int>(Codec::none))
{
    Open();
}

SndFileDecoder::~SndFileDecoder()
{
    if (handle_)
        sf_close(handle_);
}

// Seek also calls this to start over, so the fields describing the open file are set afresh.
// handle_ must be null on entry: it decides whether the second attempt runs, and an old handle
// would pass for a new one.
void SndFileDecoder::Open()
{
    SF_INFO info{};
    io_ = std::make_unique<SndFileBufferedIO>(path_.c_str());
    if (io_->Valid())
        handle_ = io_->Open(SFM_READ, &info);
    if (!handle_) {
        // Headerless files (VOX, a Sound Designer II data fork) are known by
        // their name alone, which only libsndfile's own opening looks at.
        io_.reset();
        // The failed attempt may have filled in fields, and libsndfile wants the format zero when
        // opening to read.
        info = SF_INFO{};
        handle_ = sf_open(path_.c_str(), SFM_READ, &info);
    }
    if (!handle_)
        throw std::runtime_error(std::string("sf_open failed: ") + sf_strerror(nullptr));
    channelCount_ = info.channels;
    frameRate_ = info.samplerate;
    frameCount_ = info.frames;
    position_ = 0;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    readInPairs_ = subtype == SF_FORMAT_VOX_ADPCM;
    readAsIntegers_ = subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32;
    rawBytesPerSample_ = 0;
    rawBigEndian_ = false;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24) {
        rawBytesPerSample_ = subtype == SF_FORMAT_PCM_24 ? 3 : 2;
        // Asked of the library rather than derived from the container, since one container can
        // hold either byte order.
        rawBigEndian_ = sf_command(handle_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    }
#endif
    exactAnywhere_ = info.seekable && SampleBySampleCoding(info.format & SF_FORMAT_SUBMASK);
    carried_ = 0;
    // A reopening would otherwise lose the metadata put into format_, which the new ImportedFormat
    // does not carry.
    const MetaData metadata = format_.metadata;
    format_ = ImportedFormatForSndFileSubtype(info.format & SF_FORMAT_SUBMASK);
    format_.metadata = metadata;
}

// Follows the path chosen by Open and returns the frames delivered, fewer than asked when the file
// ends or a read fails. position_ counts delivered frames, which Seek's fallback relies on.
int SndFileDecoder::GetSamples(float* out, int frames)
{
    if (frames <= 0)
        return 0;
    int got = 0;
    if (readInPairs_) {
        got = ReadInPairs(out, frames);
    } else if (rawBytesPerSample_) {
        // In pieces that stay in the processor's cache between the read and
        // the conversion, each large enough to be read past the IO buffer.
        const size_t channels = static_cast<size_t>(channelCount_);
        const size_t frameBytes = static_cast<size_t>(rawBytesPerSample_) * channels;
        // Rounded up, so that a full piece is no smaller than kRawPieceBytes: 24-bit stereo has 6
        // bytes a frame, giving (262144 + 5) / 6 = 43691 frames, or 262146 bytes.
        const int piece = static_cast<int>((kRawPieceBytes + frameBytes - 1) / frameBytes);
        while (got < frames) {
            const int want = std::min(piece, frames - got);
            rawBytes_.resize(static_cast<size_t>(want) * frameBytes);
            const sf_count_t bytes = sf_read_raw(handle_, rawBytes_.data(), static_cast<sf_count_t>(rawBytes_.size()));
            // A negative result counts as zero, and the division drops a frame cut off at the end
            // of the file.
            const int read = static_cast<int>(std::clamp<sf_count_t>(bytes, 0, static_cast<sf_count_t>(rawBytes_.size())) /
                                              static_cast<sf_count_t>(frameBytes));
            float* to = out + static_cast<size_t>(got) * channels;
            const size_t count = static_cast<size_t>(read) * channels;
            if (rawBytesPerSample_ == 3)
                (rawBigEndian_ ? ConvertPCM24BEToFloat : ConvertPCM24LEToFloat)(rawBytes_.data(), to, count);
            else
                (rawBigEndian_ ? ConvertPCM16BEToFloat : ConvertPCM16LEToFloat)(rawBytes_.data(), to, count);
            got += read;
            if (read < want)
                break;
        }
    } else if (readAsIntegers_) {
        // With the raw path taken first, this serves 32-bit files, and 16- and 24-bit ones where
        // the host is not little-endian.
        integers_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channelCount_));
        got = static_cast<int>(std::clamp<sf_count_t>(sf_readf_int(handle_, integers_.data(), frames), 0, frames));
        ConvertSndFile32ToFloat(integers_.data(), out, static_cast<size_t>(got) * static_cast<size_t>(channelCount_));
    } else {
        got = static_cast<int>(std::max<sf_count_t>(0, sf_readf_float(handle_, out, frames)));
    }
    position_ += got;
    return got;
}

// Delivers the kept frame first, then asks for an even count and keeps what is over. A first call
// for 5 frames reads 6 and keeps 1; the next call for 5 takes that one and reads 4.
int SndFileDecoder::ReadInPairs(float* out, int frames)
{
    const size_t channels = static_cast<size_t>(channelCount_);
    size_t done = 0;
    auto takeCarried = [&] {
        const size_t take = std::min(carried_, static_cast<size_t>(frames) - done);
        const auto from = pairs_.end() - static_cast<long>(carried_ * channels);
        std::copy(from, from + static_cast<long>(take * channels), out + done * channels);
        carried_ -= take;
        done += take;
    };
    takeCarried();
    if (done < static_cast<size_t>(frames)) {
        // Rounds up to even: 5 becomes 6, 4 stays 4. carried_ is zero here, so overwriting pairs_
        // loses nothing.
        const size_t ask = (static_cast<size_t>(frames) - done + 1) & ~size_t(1);
        pairs_.assign(ask * channels, 0.0f);
        const sf_count_t got = sf_readf_float(handle_, pairs_.data(), static_cast<sf_count_t>(ask));
        const size_t read = static_cast<size_t>(std::clamp<sf_count_t>(got, 0, static_cast<sf_count_t>(ask)));
        // Cut to what arrived, or the tail would be zeros and not the samples carried_ counts.
        pairs_.resize(read * channels);
        carried_ = read;
        takeCarried();
    }
    return static_cast<int>(done);
}

void SndFileDecoder::Seek(SampleTime frame)
{
    frame = std::clamp<SampleTime>(frame, 0, frameCount_);
    if (sf_seek(handle_, frame, SEEK_SET) >= 0) {
        position_ = frame;
        carried_ = 0;
        return;
    }
    // No seeking in this coding: decode from the start and drop what lies before.
    if (frame < position_) {
        // Going forward keeps the handle and any kept frame, which is the next one due. Going back
        // closes the handle before Open replaces the IO object it reads through. handle_ is
        // cleared so that, if Open throws, the destructor does not close it again.
        sf_close(handle_);
        handle_ = nullptr;
        Open();
    }
    scratch_.resize(static_cast<size_t>(kExportBlockFrames) * static_cast<size_t>(channelCount_));
    // From 10000 to 15000 this reads 4096 and then 904 frames; a read of nothing stops it, leaving
    // position_ short of the target.
    while (position_ < frame) {
        const int want = static_cast<int>(std::min<SampleTime>(frame - position_, kExportBlockFrames));
        if (GetSamples(scratch_.data(), want) == 0)
            break;
    }
}

int SndFileFormatCode(const FormatSettings& settings, std::string* error)
{
    if (settings.fileType == FileType::vox)
        return SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM; // the codec setting has no say
    const int major = MajorFormat(settings.fileType);
    if (major == 0) {
        if (error)
            *error = "Unsupported format.";
        return 0;
    }
    const int subtype = Subtype(settings);
    if (subtype == 0) {
        if (error)
            *error = "Unsupported codec.";
        return 0;
    }
    return major | subtype;
}

bool SndFileExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                   const ExportProgress& progress, std::string* error)
{
    SF_INFO info{};
    info.format = SndFileFormatCode(settings, error);
    if (info.format == 0)
        return false;
    if (NeedsExtensibleWAV(info.format, data->ChannelCount())) {
        // The plain header cannot name speakers or say how many bits of a
        // wide sample are valid; the WAV writer puts the channel mask in.
        info.format = SF_FORMAT_WAVEX | (info.format & SF_FORMAT_SUBMASK);
    }
    if (settings.fileType == FileType::vox && data->FrameRate() != kVOXFrameRate)
        data = ResampledForVOX(data);
    // Counted after resampling, so that the count and the progress fit the data written. The loop
    // below ends when the data does, not at this number.
    const SampleTime total = data->MaxFrameCount();
    info.frames = total;
    info.samplerate = static_cast<int>(data->FrameRate());
    info.channels = data->ChannelCount();
    info.sections = 1;
    info.seekable = 1;

    // libsndfile writes through a buffer of ours at explicit offsets of the
    // claimed descriptor, which it never closes: the caller flushes and
    // publishes through that descriptor.
    SndFileBufferedIO io(target.fd);
    // Declared after io, so destroyed before it: on an early return sf_close can still write
    // through io.
    WriteHandle out;
    // The IO object's errno comes first because it names the cause: a full disk reads "System
    // error : No space left on device."
    const auto failure = [&](const std::string& libraryText) {
        if (error)
            *error = io.Error() ? "System error : " + std::string(std::strerror(io.Error())) + "." : libraryText;
        return false;
    };
    out.file = io.Open(SFM_WRITE, &info);
    if (!out.file)
        return failure(sf_strerror(nullptr));
    // Values beyond -1..1 clip to the integer range instead of wrapping around.
    sf_command(out.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const int channels = data->ChannelCount();
    const size_t values = static_cast<size_t>(kExportBlockFrames) * static_cast<size_t>(channels);
    std::vector<float> block(values);
    // Integer PCM is converted here, as the library would convert it
    // (SampleConversion.h), in a fraction of its time.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const bool integer = subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32;
    std::vector<int32_t> ints(integer ? values : 0);
    auto write = [&](int frames) -> sf_count_t {
        const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
        if (integer) {
            ConvertFloatToSndFile32(block.data(), ints.data(), n);
            return sf_writef_int(out.file, ints.data(), frames);
        }
        return sf_writef_float(out.file, block.data(), frames);
    };
    SampleTime done = 0;
    for (;;) {
        const int got = data->GetSamples(block.data(), done, kExportBlockFrames);
        if (got <= 0)
            break;
        // A full disk, for one: say so rather than leave the reason unknown.
        if (write(got) != got)
            return failure(sf_strerror(out.file));
        done += got;
        // Returning without touching error is how a cancelled export differs from a failed one.
        // Data without a length reports full progress instead of dividing by zero.
        if (progress && !progress(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0))
            return false;
    }
    const int closed = out.Close();
    if (closed != 0)
        return failure(sf_error_number(closed));
    // Has to follow Close, since the header and last bytes may still sit in io's buffer. Flush
    // fails only with an errno set, so the empty text is not shown.
    if (!io.Flush())
        return failure("");
    return true;
}

} // namespace PN
