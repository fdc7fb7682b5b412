/*
 * Maps the export settings' video codecs to FFmpeg's codec ids and back through one table, which
 * also names a preferred encoder for some of them. Encoder lookup tries that name first and then
 * leaves the choice to FFmpeg.
 */
#include "FileFormats/Video/VideoCodecs.h"

#include "FileFormats/Video/FFmpegUtils.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace PN {

namespace {

using VideoCodec = FormatSettings::VideoCodec;

struct CodecRow {
    VideoCodec codec;
    AVCodecID id;
    // Debian's FFmpeg has neither libopenh264 nor libkvazaar; x264 and x265
    // are the encoders it does carry for these codecs.
    const char* preferredEncoder;
};

// Each codec and each id stands in one row, so the two lookups are inverse to each other. A new
// codec needs just a row here; a null name leaves the encoder to FFmpeg.
constexpr CodecRow kCodecs[] = {
    {VideoCodec::mjpeg, AV_CODEC_ID_MJPEG, nullptr},   {VideoCodec::h264, AV_CODEC_ID_H264, "libx264"},
    {VideoCodec::h265, AV_CODEC_ID_HEVC, "libx265"},   {VideoCodec::mpeg4, AV_CODEC_ID_MPEG4, nullptr},
    {VideoCodec::vp8, AV_CODEC_ID_VP8, nullptr},       {VideoCodec::vp9, AV_CODEC_ID_VP9, nullptr},
    {VideoCodec::av1, AV_CODEC_ID_AV1, "libsvtav1"},   {VideoCodec::prores, AV_CODEC_ID_PRORES, nullptr},
};

} // namespace

FormatSettings::VideoCodec VideoCodecFromCodecID(int codecID)
{
    for (const CodecRow& row : kCodecs)
        if (row.id == codecID)
            return row.codec;
    return VideoCodec::unknown_video_codec;
}

int CodecIDFromVideoCodec(FormatSettings::VideoCodec codec)
{
    for (const CodecRow& row : kCodecs)
        if (row.codec == codec)
            return row.id;
    return AV_CODEC_ID_NONE;
}

const AVCodec* FindVideoEncoder(int codecID)
{
    for (const CodecRow& row : kCodecs) {
        if (row.id != codecID || !row.preferredEncoder)
            continue;
        // A build without the named encoder falls through to the default: AV1 without libsvtav1
        // gets whichever AV1 encoder FFmpeg finds first.
        if (const AVCodec* encoder = avcodec_find_encoder_by_name(row.preferredEncoder))
            return encoder;
    }
    return avcodec_find_encoder(static_cast<AVCodecID>(codecID));
}

std::string VideoEncoderName(int codecID)
{
    const AVCodec* encoder = FindVideoEncoder(codecID);
    // The null test matters, as a build may have no encoder for the id.
    return encoder ? encoder->name : "";
}

FormatSettings ResolveVideoCodec(const FormatSettings& settings, FormatSettings::VideoCodec source)
{
    // Works on a copy, so the caller's settings still say `original`.
    FormatSettings resolved = settings;
    if (resolved.videoCodec == VideoCodec::original)
        resolved.videoCodec = source;
    return resolved;
}

// FFmpeg 7 asks avcodec_get_supported_config; 5.1 keeps the list on the codec.
const int* SupportedPixelFormats(const AVCodecContext* context)
{
    if (!context || !context->codec)
        return nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    // The list stays null when the encoder declares no restriction, which callers must read as any
    // format.
    const void* list = nullptr;
    ThrowIfAVError("avcodec_get_supported_config",
                   avcodec_get_supported_config(context, nullptr, AV_CODEC_CONFIG_PIX_FORMAT, 0, &list, nullptr));
    return static_cast<const int*>(list);
#else
    return reinterpret_cast<const int*>(context->codec->pix_fmts);
#endif
}

} // namespace PN
