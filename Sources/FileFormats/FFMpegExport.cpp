#include "FileFormats/FFMpegFormat.h"

#include "FileFormats/OpusTags.h"
#include "FileFormats/Video/FDAVIO.h"
#include "FileFormats/Video/FFmpegUtils.h"
#include "MetaData/VorbisComments.h"
#include "SoundFile/FrameRateConverter.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace PN {
namespace {

using FileType = FormatSettings::FileType;
using Codec = FormatSettings::Codec;

struct OutputKind {
    FileType type;
    const char* shortName;
    const char* fileName;
    const char* mimeType;
    AVCodecID codec;
};

const OutputKind kOutputs[] = {
    {FileType::mp2, "mp2", nullptr, "audio/x-mpeg", AV_CODEC_ID_MP2},
    {FileType::aac_file, "aac", nullptr, "audio/aac", AV_CODEC_ID_AAC},
    {FileType::mp4, "mp4", nullptr, nullptr, AV_CODEC_ID_AAC},
    {FileType::m4a, nullptr, "file.m4a", nullptr, AV_CODEC_ID_AAC},
    {FileType::m4b, nullptr, "file.m4a", nullptr, AV_CODEC_ID_AAC},
    {FileType::m4r, nullptr, "file.m4a", nullptr, AV_CODEC_ID_AAC},
    {FileType::wma, "asf", nullptr, "video/x-ms-asf", AV_CODEC_ID_WMAV2},
    {FileType::opus_file, "opus", nullptr, "audio/opus", AV_CODEC_ID_OPUS},
};

// Frees what one export made, in the reverse order of making it.
struct ExportState {
    AVFormatContext* output = nullptr;
    std::unique_ptr<FDAVIO> io;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~ExportState()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        if (output)
            output->pb = nullptr; // the FDAVIO owns it
        io.reset();
        avformat_free_context(output);
    }
};

// Writes every packet the encoder has ready; true once it is drained.
bool WritePackets(ExportState& state, AVStream* stream)
{
    for (;;) {
        const int result = avcodec_receive_packet(state.encoder, state.packet);
        if (result == AVERROR(EAGAIN))
            return false;
        if (result == AVERROR_EOF)
            return true;
        ThrowIfAVError("avcodec_receive_packet", result);
        av_packet_rescale_ts(state.packet, state.encoder->time_base, stream->time_base);
        state.packet->stream_index = stream->index;
        const int written = av_interleaved_write_frame(state.output, state.packet);
        av_packet_unref(state.packet);
        ThrowIfAVError("av_interleaved_write_frame", written);
    }
}

} // namespace

bool FFMpegExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                  const ExportProgress& progress, const MetaData* metadata)
{
    // Debian's FFmpeg has no HE-AAC encoder; its AAC encoder would quietly write
    // plain AAC under an HE-AAC name.
    if (settings.codec == Codec::aac_he) {
        if (settings.bitrate > 64)
            throw std::runtime_error("FFMpegExport: AAC-HE will work only up to 64 kbps");
        throw std::runtime_error("FFMpegExport: HE-AAC cannot be written: this system's FFmpeg has no HE-AAC encoder");
    }
    const OutputKind* kind = nullptr;
    for (const OutputKind& each : kOutputs)
        if (each.type == settings.fileType)
            kind = &each;
    if (!kind)
        throw std::runtime_error("FFMpegExport: unknown format");

    // Opus is coded at 48 kHz: libopus refuses most other rates, and decoders
    // give 48 kHz whatever rate it was coded at. The comments are made first,
    // at the document's rate, in which its markers count.
    const bool opus = settings.fileType == FileType::opus_file;
    constexpr double kOpusRate = 48000;
    TagFieldList opusComments;
    if (opus && metadata)
        opusComments = VorbisCommentsForExport(*metadata, data->FrameRate(), true);
    if (opus && data->FrameRate() != kOpusRate)
        data = ResampledSoundData(data, kOpusRate);

    InitFFmpeg();
    std::unique_lock<std::mutex> lock(FFmpegMutex());
    ExportState state;
    state.output = avformat_alloc_context();
    if (!state.output)
        ThrowIfAVError("avformat_alloc_context", AVERROR(ENOMEM));
    const AVOutputFormat* format = av_guess_format(kind->shortName, kind->fileName, kind->mimeType);
    if (!format)
        throw std::runtime_error("FFMpegExport: format not found");
    state.output->oformat = format;
    state.output->url = av_strdup(target.path.c_str());
    // Through the claimed descriptor only; FFmpeg never opens the path.
    state.io = std::make_unique<FDAVIO>(target.fd, true);
    state.output->pb = state.io->Context();
    state.output->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVStream* stream = avformat_new_stream(state.output, nullptr);
    if (!stream)
        ThrowIfAVError("avformat_new_stream", AVERROR(ENOMEM));
    stream->id = static_cast<int>(state.output->nb_streams);

    AVCodecID codecID = kind->codec;
    if (settings.fileType == FileType::m4a || settings.fileType == FileType::m4b) {
        if (settings.codec == Codec::alac)
            codecID = AV_CODEC_ID_ALAC;
        else if (settings.codec != Codec::aac)
            throw std::runtime_error("FFMpegExport: unknown codec for m4a");
    }
    const AVCodec* codec = avcodec_find_encoder(codecID);
    if (!codec)
        throw std::runtime_error("FFMpegExport: codec not found");
    state.encoder = avcodec_alloc_context3(codec);
    if (!state.encoder)
        ThrowIfAVError("avcodec_alloc_context3", AVERROR(ENOMEM));
    AVCodecContext* encoder = state.encoder;
    const int rate = static_cast<int>(data->FrameRate());
    encoder->codec_type = AVMEDIA_TYPE_AUDIO;
    encoder->codec_id = codecID;
    encoder->sample_fmt = AV_SAMPLE_FMT_FLT;
    if (const int* formats = SupportedSampleFormats(encoder); formats && formats[0] != AV_SAMPLE_FMT_NONE)
        encoder->sample_fmt = static_cast<AVSampleFormat>(formats[0]);
    encoder->thread_count = 1;
    encoder->sample_rate = rate;
    encoder->time_base = AVRational{1, rate};
    encoder->bit_rate = static_cast<int64_t>(settings.bitrate) * 1000;
    if (codecID != AV_CODEC_ID_AAC)
        encoder->bit_rate_tolerance = 0;
    if (format->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codecID == AV_CODEC_ID_ALAC) {
        if (settings.bitDepth != 16 && settings.bitDepth != 24)
            throw std::runtime_error("FFMpegExport: ALAC supports 16 and 24 bits only");
        encoder->bits_per_raw_sample = settings.bitDepth;
        encoder->sample_fmt = settings.bitDepth == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P;
    }
    SetChannelLayout(encoder, data->ChannelCount());
    // Refused before anything is written, rather than encoded as silence.
    if (!IsFillableSampleFormat(encoder->sample_fmt))
        throw std::runtime_error("FFMpegExport: the encoder's sample format is not supported");

    stream->time_base = AVRational{1, rate};
    stream->duration = data->MaxFrameCount();
    ThrowIfAVError("avcodec_open2", avcodec_open2(encoder, codec, nullptr));
    ThrowIfAVError("avcodec_parameters_from_context", avcodec_parameters_from_context(stream->codecpar, encoder));
    // The MP4 family's edit list, which trims an encoder's priming and
    // padding, counts in the movie's time scale: in FFmpeg's 1000 units a
    // 130000-frame sound rounds up to 130007 frames, in the sound's own rate
    // it is exact. Encoders without priming need no edit list and keep the
    // default, which some readers of the Nero chapter list take for granted.
    AVDictionary* options = nullptr;
    const bool mp4Family = settings.fileType == FileType::mp4 || settings.fileType == FileType::m4a ||
                           settings.fileType == FileType::m4b || settings.fileType == FileType::m4r;
    if (mp4Family && encoder->initial_padding > 0)
        av_dict_set_int(&options, "movie_timescale", rate, 0);
    // FFmpeg's muxer would keep one value per name; it only reserves the
    // room, and the comments are written over it at the end.
    if (opus && metadata)
        ThrowIfAVError("av_dict_set", av_dict_set(&state.output->metadata, "RESERVED",
                                                  OpusTagsReservation(opusComments).c_str(), 0));
    const int header = avformat_write_header(state.output, &options);
    av_dict_free(&options);
    ThrowIfAVError("avformat_write_header", header);
    if (encoder->frame_size <= 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        throw std::runtime_error("FFMpegExport: wrong frame size");

    state.frame = av_frame_alloc();
    state.packet = av_packet_alloc();
    if (!state.frame || !state.packet)
        ThrowIfAVError("av_frame_alloc", AVERROR(ENOMEM));
    // The lock guards the opening of codecs, as in the decoder; it is given
    // back before the sound is read, which may be a file FFmpeg decodes
    // (an Opus or M4A document) and whose decoder takes it to start again.
    lock.unlock();
    std::vector<unsigned char> scratch;
    const SampleTime total = data->MaxFrameCount();
    SampleTime position = 0;
    for (bool finished = false; !finished;) {
        const int read = FillAudioFrame(encoder, state.frame, data, position, scratch);
        const int sent = avcodec_send_frame(encoder, read > 0 ? state.frame : nullptr);
        av_frame_unref(state.frame);
        ThrowIfAVError("avcodec_send_frame", sent);
        position += read;
        finished = WritePackets(state, stream);
        if (progress && !progress(total > 0 ? double(position) / double(total) : 1.0))
            return false;
    }
    ThrowIfAVError("av_write_trailer", av_write_trailer(state.output));
    if (opus && metadata)
        RewriteOpusComments(target.fd, target.path, opusComments);
    return true;
}

} // namespace PN
