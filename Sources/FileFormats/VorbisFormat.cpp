#include "FileFormats/VorbisFormat.h"

#include "MetaData/MetaDataImplFLAC.h"
#include "MetaData/VorbisComments.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>

namespace PN {
namespace {

constexpr int kCodecVorbis = static_cast<int>(FormatSettings::Codec::vorbis);
constexpr int kVorbisBlockFrames = 1024;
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
    const ogg_int64_t total = ov_pcm_total(handle_.get(), -1);
    frameCount_ = total > 0 ? static_cast<SampleTime>(total) : 0;

    // vorbisfile leaves a chained file whose first link is short positioned at
    // the second link; reading from frame 0 explicitly keeps the first.
    if (ov_seekable(handle_.get()) && ov_pcm_seek(handle_.get(), 0) != 0)
        PN_LOG_WARN << "VorbisDecoder: could not go to the start of " << path;

    VorbisCommentReader comments;
    if (const vorbis_comment* header = ov_comment(handle_.get(), 0))
        for (int i = 0; i < header->comments; ++i)
            comments.AddEntry(std::string(header->user_comments[i], static_cast<size_t>(header->comment_lengths[i])));
    format_ = ImportedFormat(16, kCodecVorbis);
    format_.metadata = MetaDataFromVorbisComments(comments, frameRate_, path);
}

VorbisDecoder::~VorbisDecoder()
{
    if (handle_)
        ov_clear(handle_.get());
}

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
        holes = 0;
        const vorbis_info* info = ov_info(handle_.get(), link);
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

namespace {

// The encoder's state, released on every way out.
struct VorbisEncoder {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    bool started = false;

    VorbisEncoder() { vorbis_info_init(&info); }
    ~VorbisEncoder()
    {
        if (started) {
            ogg_stream_clear(&stream);
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
            vorbis_comment_clear(&comment);
        }
        vorbis_info_clear(&info);
    }
};

// Pages gathered into large writes to the claimed descriptor.
class PageWriter {
public:
    explicit PageWriter(const ExportTarget& target) : target_(target) {}

    bool Write(const ogg_page& page)
    {
        pending_.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
        pending_.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
        return pending_.size() < kWriteBufferBytes || Flush();
    }

    bool Flush()
    {
        if (failed_)
            return false;
        try {
            WriteFully(target_.fd, pending_.data(), pending_.size(), target_.path);
            pending_.clear();
        } catch (const SystemError& e) {
            PN_LOG_ERROR << "Vorbis export: " << e.what();
            failed_ = true;
        }
        return !failed_;
    }

private:
    ExportTarget target_;
    std::string pending_;
    bool failed_ = false;
};

} // namespace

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
    VorbisEncoder e;
    const long bitrate = static_cast<long>(settings.bitrate) * 1000;
    const int initialised =
        settings.vbr ? vorbis_encode_init_vbr(&e.info, channels, rate, static_cast<float>(settings.vbrQuality) / 10.0f)
                     : vorbis_encode_init(&e.info, channels, rate, bitrate, bitrate, bitrate);
    if (initialised != 0) {
        // Said in full: the fallback exporters' lines that follow would
        // otherwise be all the user reads.
        if (error)
            *error = VorbisRefusal(settings, channels, rate);
        return false;
    }

    PageWriter writer(target);
    vorbis_comment_init(&e.comment);
    for (const auto& [name, value] : VorbisCommentsForExport(metadata, data->FrameRate(), true))
        vorbis_comment_add_tag(&e.comment, name.c_str(), value.c_str());
    vorbis_analysis_init(&e.dsp, &e.info);
    vorbis_block_init(&e.dsp, &e.block);
    // The stream's serial number only has to differ from that of a stream it
    // may be chained with; the process-wide C generator is left alone.
    ogg_stream_init(&e.stream, static_cast<int>(std::random_device()() & 0x7FFFFFFF));
    e.started = true;

    ogg_packet identification, comments, codebooks;
    vorbis_analysis_headerout(&e.dsp, &e.comment, &identification, &comments, &codebooks);
    ogg_stream_packetin(&e.stream, &identification);
    ogg_stream_packetin(&e.stream, &comments);
    ogg_stream_packetin(&e.stream, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&e.stream, &page) != 0)
        if (!writer.Write(page))
            return false;

    bool failed = false, ended = false;
    SampleTime position = 0;
    do {
        const int count = static_cast<int>(std::min<SampleTime>(kVorbisBlockFrames, frames - position));
        if (count > 0) {
            float** buffer = vorbis_analysis_buffer(&e.dsp, kVorbisBlockFrames);
            for (int c = 0; c < channels; ++c) {
                // A channel shorter than the longest ends in silence.
                const int got = std::max(0, data->GetSamplesForChannel(c, buffer[c], position, count));
                std::fill(buffer[c] + got, buffer[c] + count, 0.0f);
            }
            position += count;
        }
        vorbis_analysis_wrote(&e.dsp, count);
        while (!failed && vorbis_analysis_blockout(&e.dsp, &e.block) == 1) {
            vorbis_analysis(&e.block, nullptr);
            vorbis_bitrate_addblock(&e.block);
            ogg_packet packet;
            while (!failed && vorbis_bitrate_flushpacket(&e.dsp, &packet) == 1) {
                ogg_stream_packetin(&e.stream, &packet);
                while (!ended && ogg_stream_pageout(&e.stream, &page) != 0) {
                    if (!writer.Write(page))
                        failed = true;
                    if (ogg_page_eos(&page))
                        ended = true;
                }
            }
        }
        if (progress && !progress(frames > 0 ? double(position) / double(frames) : 1.0))
            failed = true;
    } while (!ended && !failed);
    return writer.Flush() && !failed;
}

void RegisterVorbisFormat()
{
    static VorbisFormat format;
    static std::once_flag once;
    std::call_once(once, [] { RegisterFileFormat(&format); });
}

} // namespace PN
