/*
 * Connects Ogg Vorbis files to the program's format registry, for reading through vorbisfile and
 * for writing through VorbisEncoder. The decoder takes channel count, rate and tags from the first
 * link of the file and delivers interleaved floats, fitting later links to that channel count.
 * Export runs as a pull: each page requested from the encoder calls back for samples, which also
 * reports progress and notices cancelling, and the pages collect in a buffer that is written out
 * in large pieces.
 */
#include "FileFormats/VorbisFormat.h"

#include "FileFormats/VorbisEncoder.h"

#include "MetaData/MetaDataImplFLAC.h"
#include "MetaData/VorbisComments.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

constexpr int kCodecVorbis = static_cast<int>(FormatSettings::Codec::vorbis);
constexpr size_t kWriteBufferBytes = 1 << 20;
// Holes in a row after which a damaged file is read no further.
constexpr int kMaxHolesInARow = 64;

class VorbisFormat : public FileFormat {
public:
    VorbisFormat() : FileFormat("Vorbis", "ogg") {}

protected:
    std::unique_ptr<FileDecoder> DoMakeFileDecoder(const std::string& path) override
    {
        return std::make_unique<VorbisDecoder>(path);
    }

    bool DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                  const MetaData& metadata, const ExportProgress& progress, std::string* error) override
    {
        return VorbisExport(std::move(data), target, settings, metadata, progress, error);
    }
};

} // namespace

VorbisDecoder::VorbisDecoder(const std::string& path) : handle_(std::make_unique<OggVorbis_File>()), format_(16, 0)
{
    if (ov_fopen(path.c_str(), handle_.get()) != 0) {
        handle_.reset(); // vorbisfile has released what it opened
        throw std::runtime_error("VorbisDecoder: couldn't open file");
    }
    const vorbis_info* info = ov_info(handle_.get(), 0);
    channelCount_ = info ? info->channels : 0;
    frameRate_ = info ? static_cast<double>(info->rate) : 0;
    // ov_pcm_total gives a negative code when the length can't be known, as for an unseekable
    // input; the count is 0 then.
    const ogg_int64_t total = ov_pcm_total(handle_.get(), -1);
    frameCount_ = total > 0 ? static_cast<SampleTime>(total) : 0;

    // vorbisfile leaves a chained file whose first link is short positioned at
    // the second link; reading from frame 0 explicitly keeps the first.
    if (ov_seekable(handle_.get()) && ov_pcm_seek(handle_.get(), 0) != 0)
        PN_LOG_WARN << "VorbisDecoder: could not go to the start of " << path;

    VorbisCommentReader comments;
    // The lengths come from the header because a comment's bytes may contain a zero, at which a
    // plain C string would end.
    if (const vorbis_comment* header = ov_comment(handle_.get(), 0))
        for (int i = 0; i < header->comments; ++i)
            comments.AddEntry(std::string(header->user_comments[i], static_cast<size_t>(header->comment_lengths[i])));
    // Assigned before the metadata, which replacing the whole format would otherwise wipe out.
    format_ = ImportedFormat(16, kCodecVorbis);
    format_.metadata = MetaDataFromVorbisComments(comments, frameRate_, path);
}

VorbisDecoder::~VorbisDecoder()
{
    if (handle_)
        ov_clear(handle_.get());
}

// Loops because ov_read_float may return far fewer frames than asked for. A result below `frames`
// means that the end or a read error was reached.
int VorbisDecoder::GetSamples(float* out, int frames)
{
    const int channels = channelCount_;
    int got = 0, holes = 0;
    while (got < frames) {
        float** pcm = nullptr;
        int link = 0;
        const long n = ov_read_float(handle_.get(), &pcm, frames - got, &link);
        if (n == 0)
            break;
        if (n < 0) {
            // A gap in the data: what follows is read on; a file that is
            // nothing but gaps ends here.
            if (n == OV_HOLE && ++holes < kMaxHolesInARow)
                continue;
            PN_LOG_ERROR << "VorbisDecoder: read error " << n << " after " << got << " frames";
            break;
        }
        // Only holes in a row count, so scattered damage in a long file doesn't add up to the
        // limit. The 64th without sound in between ends the read.
        holes = 0;
        const vorbis_info* info = ov_info(handle_.get(), link);
        // A later link may have another channel count. In a stereo file a mono link fills the left
        // channel and leaves the right silent; channels beyond the first link's count are dropped.
        const int present = std::min(channels, info ? info->channels : 0);
        float* frame = out + static_cast<size_t>(got) * static_cast<size_t>(channels);
        for (long f = 0; f < n; ++f) {
            int c = 0;
            for (; c < present; ++c)
                *frame++ = pcm[c][f];
            for (; c < channels; ++c)
                *frame++ = 0;
        }
        got += static_cast<int>(n);
    }
    return got;
}

void VorbisDecoder::Seek(SampleTime frame)
{
    if (const int result = ov_pcm_seek(handle_.get(), static_cast<ogg_int64_t>(frame)); result != 0)
        throw std::runtime_error("VorbisDecoder: couldn't seek to frame " + std::to_string(frame) + " (" +
                                 std::to_string(result) + ")");
}

// Quotes the settings on their own scales, quality 5 rather than the 0.5 given to libvorbis, so
// that the user recognises them.
std::string VorbisRefusal(const FormatSettings& settings, int channels, long rate)
{
    const std::string what = settings.vbr ? "quality " + std::to_string(settings.vbrQuality)
                                          : "a bit rate of " + std::to_string(settings.bitrate) + " kbit/s";
    return "The encoder refuses " + what + " for " + std::to_string(channels) +
           (channels == 1 ? " channel" : " channels") + " at " + std::to_string(rate) + " Hz." +
           (settings.vbr ? "" : " Choose a quality instead, or a lower bit rate.");
}

bool VorbisExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                  const MetaData& metadata, const ExportProgress& progress, std::string* error)
{
    const int channels = data->ChannelCount();
    const long rate = static_cast<long>(data->FrameRate());
    const SampleTime frames = data->MaxFrameCount();
    SampleTime position = 0;
    bool cancelled = false;
    // Called by the encoder from inside NextPage. It captures this function's locals by reference,
    // so the encoder must not outlive them; being declared later, it is destroyed first.
    auto read = [&](float* const* buffers, int most) {
        // With 2500 frames and blocks of 1024 the counts are 1024, 1024, 452 and then 0, which
        // ends the sound.
        const int count = static_cast<int>(std::clamp<SampleTime>(frames - position, 0, most));
        for (int c = 0; c < channels && count > 0; ++c) {
            // A channel shorter than the longest ends in silence.
            const int got = std::max(0, data->GetSamplesForChannel(c, buffers[c], position, count));
            std::fill(buffers[c] + got, buffers[c] + count, 0.0f);
        }
        position += count;
        if (progress && !progress(frames > 0 ? double(position) / double(frames) : 1.0)) {
            // Returning 0 looks to the encoder like a normal end; the flag is what makes the loop
            // below stop and the export return false.
            cancelled = true;
            return 0;
        }
        return count;
    };
    // The settings' quality is ten times libvorbis's, so 5 becomes 0.5, and the bit rate goes from
    // kbit/s to bit/s, 128 to 128000.
    const auto mode = settings.vbr ? VorbisEncoder::Quality(static_cast<float>(settings.vbrQuality) / 10.0f)
                                   : VorbisEncoder::BitRate(static_cast<long>(settings.bitrate) * 1000);
    const auto encoder =
        VorbisEncoder::Make(channels, rate, mode, VorbisCommentsForExport(metadata, data->FrameRate(), true), read);
    if (!encoder) {
        // Said in full: the fallback exporters' lines that follow would
        // otherwise be all the user reads.
        if (error)
            *error = VorbisRefusal(settings, channels, rate);
        return false;
    }

    // Pages gathered into large writes to the claimed descriptor.
    std::string pending;
    auto flush = [&] {
        try {
            WriteFully(target.fd, pending.data(), pending.size(), target.path);
            // Cleared only after a complete write, as NextPage appends to whatever is there.
            pending.clear();
            return true;
        } catch (const SystemError& e) {
            PN_LOG_ERROR << "Vorbis export: " << e.what();
            return false;
        }
    };
    while (!cancelled && encoder->NextPage(pending))
        if (pending.size() >= kWriteBufferBytes && !flush())
            return false;
    // Writes the remainder below the buffer size. After cancelling it is dropped, though pieces
    // written earlier are already in the target.
    return !cancelled && flush();
}

void RegisterVorbisFormat()
{
    // Static, so the registered pointer stays valid until the program exits; call_once keeps
    // repeated calls from registering the format twice.
    static VorbisFormat format;
    static std::once_flag once;
    std::call_once(once, [] { RegisterFileFormat(&format); });
}

} // namespace PN
