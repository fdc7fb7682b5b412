// The exporter's output: the container and its byte sink, the audio stream
// and its encoder, the video stream copied from the source or with an encoder
// of its own, the encoder's reopening after each flush, and the header with
// the document's tags.

#include "FileFormats/FFMpegMetaData.h"
#include "FileFormats/Video/DescriptorIO.h"
#include "FileFormats/Video/FDAVIO.h"
#include "FileFormats/Video/FFmpegUtils.h"
#include "FileFormats/Video/SourcePacketPolicy.h"
#include "FileFormats/Video/StreamData.h"
#include "FileFormats/Video/VideoCodecs.h"
#include "FileFormats/Video/VideoExporter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
}

namespace PN {

namespace {

using FileType = FormatSettings::FileType;
using Codec = FormatSettings::Codec;

// Unset FFmpeg rates have a zero numerator or denominator and are refused here, so a rate that
// passes can be inverted.
bool IsPositive(AVRational r)
{
    return r.num > 0 && r.den > 0;
}

// A null list means that the encoder takes any format, so everything counts as listed.
bool Lists(const int* formats, int format)
{
    if (!formats)
        return true;
    for (; *formats != AV_PIX_FMT_NONE; ++formats)
        if (*formats == format)
            return true;
    return false;
}

bool HasAlpha(int format)
{
    // AV_PIX_FMT_NONE has no descriptor and so counts as opaque.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// Whether the output container's tag tables map `tag` to `codec`; a
// container without tables maps nothing.
bool ContainerTakesTag(const AVOutputFormat* format, unsigned tag, AVCodecID codec)
{
    return format->codec_tag && av_codec_get_id(format->codec_tag, tag) == codec;
}

// Encoders that refuse odd sizes in 4:2:0.
bool RoundsOddSizes(const std::string& name)
{
    return name == "libopenh264" || name == "libsvtav1" || name == "h264_videotoolbox" ||
           name == "hevc_videotoolbox" || name == "libx264" || name == "libx265";
}

// Names and values alternate, and a last name without a value is dropped: {"crf", "18", "preset"}
// gives crf=18 alone. A repeated name keeps its last value. The caller must free the dictionary.
AVDictionary* OptionDictionary(const std::vector<std::string>& options)
{
    AVDictionary* dictionary = nullptr;
    for (size_t i = 0; i + 1 < options.size(); i += 2)
        av_dict_set(&dictionary, options[i].c_str(), options[i + 1].c_str(), 0);
    return dictionary;
}

} // namespace

void VideoExporter::OpenOutput(const std::string& path, int outputFd)
{
    output_ = outputCleanup_.Add(avformat_alloc_context());
    if (!output_)
        throw AVError("avcodec_alloc_context3", AVERROR(ENOMEM));
    // The format is guessed from the file name's extension, so the folders are cut off:
    // "/tmp/a.b/clip.mov" gives "clip.mov". A path without a slash is used whole.
    const std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    output_->oformat = av_guess_format(nullptr, name.c_str(), nullptr);
    if (!output_->oformat)
        throw std::runtime_error("av_guess_format: Couldn't find output format");
    output_->url = av_strdup(path.c_str());
    // libavformat never opens a path itself: the movie goes through a
    // descriptor we hold (the caller's claimed file, or one we create).
    if (outputFd < 0) {
        const int flags = write_ ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
        ownedOutput_ = std::make_unique<FDHandle>(path.c_str(), flags, 0644);
        outputFd = ownedOutput_->FD();
    }
    if (write_) {
        // The writer owns a descriptor of its own: it is closed with the writer.
        const int copy = fcntl(outputFd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            throw AVError("VideoExporter::OpenOutput, dup", AVERROR(errno));
        writer_ = std::make_unique<FDAVIOWriter>(FDHandle(copy), write_);
        output_->pb = writer_->Context();
    } else {
        fileIO_ = std::make_unique<FDAVIO>(outputFd, true);
        output_->pb = fileIO_->Context();
    }
    // Tells libavformat that the byte sink belongs to us, so it won't close it.
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;

    const FileType type = settings_.fileType;
    // Must be set before CreateVideoStream, which chooses the packet policy and the codec tag by
    // it.
    mp4Family_ = type == FileType::mov || type == FileType::m4v || type == FileType::mp4_video;
    // Streams are numbered in the order they are created: with sound, audio is stream 0 and video
    // stream 1.
    if (sound_)
        CreateAudioStream();
    CreateVideoStream();
}

void VideoExporter::CreateAudioStream()
{
    AVStream* stream = avformat_new_stream(output_, nullptr);
    if (!stream)
        throw AVError("avformat_new_stream", AVERROR(ENOMEM));
    AVCodecID id = AV_CODEC_ID_NONE;
    int64_t bitRate = 0;
    bool strictRate = false;
    // Uncompressed sound picks its PCM format by bit depth, with floating point taking precedence.
    // The other codecs scale the bit rate by 1000: 192 becomes 192000 bits per second. A codec not
    // listed leaves the id at NONE and ends in the throw below.
    switch (settings_.codec) {
    case Codec::none:
        if (settings_.floatingPoint)
            id = AV_CODEC_ID_PCM_F32LE;
        else if (settings_.bitDepth == 8)
            id = AV_CODEC_ID_PCM_U8;
        else if (settings_.bitDepth == 16)
            id = AV_CODEC_ID_PCM_S16LE;
        else if (settings_.bitDepth == 24)
            id = AV_CODEC_ID_PCM_S24LE;
        else if (settings_.bitDepth == 32)
            id = AV_CODEC_ID_PCM_S32LE;
        else
            throw std::runtime_error("VideoExporter::CreateAudioStream(), unsupported bit depth");
        break;
    case Codec::aac:
        id = AV_CODEC_ID_AAC;
        bitRate = int64_t(settings_.bitrate) * 1000;
        break;
    case Codec::opus:
        id = AV_CODEC_ID_OPUS;
        bitRate = int64_t(settings_.bitrate) * 1000;
        strictRate = true;
        break;
    case Codec::vorbis:
        id = AV_CODEC_ID_VORBIS;
        bitRate = int64_t(settings_.bitrate) * 1000;
        strictRate = true;
        break;
    default:
        break;
    }
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
    if (!codec)
        throw std::runtime_error("avcodec_find_encoder: Couldn't find output codec");
    audioEncoder_ = outputCleanup_.Add(avcodec_alloc_context3(codec));
    if (!audioEncoder_)
        throw AVError("avcodec_alloc_context3", AVERROR(ENOMEM));
    const int rate = static_cast<int>(sound_->FrameRate());
    audioEncoder_->codec_type = AVMEDIA_TYPE_AUDIO;
    audioEncoder_->sample_fmt = AV_SAMPLE_FMT_FLT;
    audioEncoder_->sample_rate = rate;
    if (bitRate)
        audioEncoder_->bit_rate = bitRate;
    if (strictRate)
        audioEncoder_->bit_rate_tolerance = 0;
    // Containers with global headers want the codec configuration in the extradata instead of the
    // packets. The encoder reads this flag when it opens, so it must be set before.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER)
        audioEncoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    SetChannelLayout(audioEncoder_, sound_->ChannelCount());
    // Interleaved float is only the default; an encoder with a list of sample formats gets the
    // first one on it.
    if (const int* formats = SupportedSampleFormats(audioEncoder_); formats && formats[0] != AV_SAMPLE_FMT_NONE)
        audioEncoder_->sample_fmt = static_cast<AVSampleFormat>(formats[0]);
    // One tick is one sample frame, so the frame count serves directly as the duration: 96000
    // frames at 48000 Hz last 96000 ticks, or two seconds.
    audioEncoder_->time_base = AVRational{1, rate};
    stream->time_base = AVRational{1, rate};
    stream->duration = sound_->MaxFrameCount();
    {
        // Codecs are opened under the shared FFmpeg mutex, which is released before the parameters
        // are copied.
        std::lock_guard<std::mutex> lock(FFmpegMutex());
        ThrowIfAVError("VideoExporter::CreateAudioStream, avcodec_open2", avcodec_open2(audioEncoder_, codec, nullptr));
    }
    // Has to follow the opening, which fills in the extradata and the frame size.
    ThrowIfAVError("avcodec_parameters_from_context", avcodec_parameters_from_context(stream->codecpar, audioEncoder_));
    audioStream_ = stream;
}

// Must be called before avcodec_open2. Motion JPEG runs on one thread; for the others a count of 0
// lets FFmpeg choose the number of threads.
void VideoExporter::SetEncoderThreads(AVCodecContext* context) const
{
    if (context->codec_id == AV_CODEC_ID_MJPEG) {
        context->thread_count = 1;
        context->thread_type = 0;
    } else {
        context->thread_count = 0;
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
}

void VideoExporter::CreateVideoStream()
{
    const AVStream* source = Stream();
    videoStream_ = avformat_new_stream(output_, nullptr);
    if (!videoStream_)
        throw AVError("avformat_new_stream", AVERROR(ENOMEM));
    // Only a wish: avformat_write_header may choose another time base, so packet timestamps must
    // be rescaled to the one the stream has afterwards.
    videoStream_->time_base = source->time_base;
    // Takes the first usable rate: average, then base rate, then the inverse of the time base
    // (1/25 gives 25 frames per second), and 30 when none is set.
    AVRational rate{30, 1};
    if (IsPositive(source->avg_frame_rate))
        rate = source->avg_frame_rate;
    else if (IsPositive(source->r_frame_rate))
        rate = source->r_frame_rate;
    else if (IsPositive(source->time_base))
        rate = av_inv_q(source->time_base);
    videoStream_->r_frame_rate = videoStream_->avg_frame_rate = rate;

    if (!reEncode_) {
        ThrowIfAVError("avcodec_parameters_copy", avcodec_parameters_copy(videoStream_->codecpar, source->codecpar));
        AVCodecParameters* parameters = videoStream_->codecpar;
        // A source tag that the output container doesn't know for this codec could make the header
        // fail. With 0 the muxer looks up its own.
        if (parameters->codec_tag && !ContainerTakesTag(output_->oformat, parameters->codec_tag, parameters->codec_id))
            parameters->codec_tag = 0;
        policy_ = MakeSourcePacketPolicy(*this, mp4Family_, AV_CODEC_ID_NONE);
        // Runs after the tag may have been cleared above. The "hvc1" tag promises parameter sets
        // in the sample description, so it is set only when there is extradata to put there.
        if (mp4Family_ && parameters->codec_id == AV_CODEC_ID_HEVC && !parameters->codec_tag &&
            parameters->extradata_size > 0)
            parameters->codec_tag = MKTAG('h', 'v', 'c', '1');
        // When packets are converted to Annex B, the extradata must change form with them. Null
        // keeps the source's, already copied above.
        if (const AVCodecParameters* out = policy_->OutputParameters())
            SetExtradata(parameters, out->extradata, static_cast<size_t>(std::max(out->extradata_size, 0)));
        if (!bakeRotation_)
            CopyDisplayMatrix(videoStream_, source);
        return;
    }
    OpenVideoEncoder();
}

// Sets up the encoder, opens it, and publishes its parameters to the stream and the policy.
// Encoders read their fields while opening, so every setting has to be made before avcodec_open2.
void VideoExporter::OpenVideoEncoder()
{
    const AVStream* source = Stream();
    const AVCodecContext* decoder = CodecContext();
    const int id = CodecIDFromVideoCodec(settings_.videoCodec);
    if (id == AV_CODEC_ID_NONE)
        throw std::runtime_error("VideoExporter::CreateVideoStream: Couldn't identify codec");
    const AVCodec* codec = FindVideoEncoder(id);
    if (!codec)
        throw std::runtime_error("avcodec_find_encoder: Couldn't find output codec");
    AVCodecContext* encoder = outputCleanup_.Add(avcodec_alloc_context3(codec));
    if (!encoder)
        throw AVError("avcodec_alloc_context3", AVERROR(ENOMEM));
    videoEncoder_ = encoder;
    const std::string name = codec->name;

    encoder->time_base = videoStream_->time_base;
    encoder->framerate = videoStream_->r_frame_rate;
    // At a constant frame rate AV1 gets one tick per frame: 30000/1001 frames per second gives a
    // time base of 1001/30000.
    if (id == AV_CODEC_ID_AV1 && !settings_.variableFrameRate && IsPositive(encoder->framerate))
        encoder->time_base = av_inv_q(encoder->framerate);
    if (id == AV_CODEC_ID_MPEG4) {
        // MPEG-4 part 2 stores the time base in 16 bits.
        while (encoder->time_base.den > 65535) {
            // Halves both parts until the denominator fits. 1/90000 becomes 1/45000, a coarser
            // tick because the numerator stays 1, so frame times must be scaled to the encoder's
            // time base and not the stream's.
            encoder->time_base.den /= 2;
            if (encoder->time_base.num > 1)
                encoder->time_base.num /= 2;
        }
    }

    const int* formats = SupportedPixelFormats(encoder);
    AVPixelFormat format = decoder->pix_fmt;
    // A forced yuv420p is never swapped for another format. Otherwise the decoder's format is kept
    // if the encoder lists it, which avoids a conversion.
    if (forceYUV420P_) {
        if (!Lists(formats, AV_PIX_FMT_YUV420P))
            throw std::runtime_error("VideoExporter::CreateVideoStream: The selected encoder doesn't support yuv420p.");
        format = AV_PIX_FMT_YUV420P;
    } else if (!Lists(formats, format)) {
        format = avcodec_default_get_format(encoder, reinterpret_cast<const AVPixelFormat*>(formats));
    }
    // The encoder's fallback format can have an alpha channel that the source lacks. It is
    // replaced by the opaque format with the same chroma sampling, yuva420p by yuv420p, provided
    // the encoder lists that one.
    if (HasAlpha(format) && (decoder->pix_fmt == AV_PIX_FMT_NONE || !HasAlpha(decoder->pix_fmt))) {
        const std::pair<AVPixelFormat, AVPixelFormat> opaque[] = {{AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUV420P},
                                                                  {AV_PIX_FMT_YUVA422P, AV_PIX_FMT_YUV422P},
                                                                  {AV_PIX_FMT_YUVA444P, AV_PIX_FMT_YUV444P}};
        for (const auto& [withAlpha, without] : opaque)
            if (format == withAlpha && Lists(formats, without))
                format = without;
    }

    if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC) {
        // MKV and WebM name HEVC by their own tables and refuse "hvc1".
        if (id == AV_CODEC_ID_HEVC &&
            (mp4Family_ || ContainerTakesTag(output_->oformat, MKTAG('h', 'v', 'c', '1'), AV_CODEC_ID_HEVC)))
            encoder->codec_tag = MKTAG('h', 'v', 'c', '1');
        // Only a source marked full range stays full range; an unspecified range is written as
        // limited.
        encoder->color_range = decoder->color_range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        encoder->color_primaries = decoder->color_primaries;
        encoder->color_trc = decoder->color_trc;
        encoder->colorspace = decoder->colorspace;
        encoder->chroma_sample_location = decoder->chroma_sample_location;
        if (decoder->color_range == AVCOL_RANGE_JPEG &&
            (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUV420P) && !bakeRotation_ &&
            name.find("videotoolbox") != std::string::npos && Lists(formats, AV_PIX_FMT_NV12))
            format = AV_PIX_FMT_NV12;
        // H.264 and HEVC count levels on different scales, so the source's level is reused only
        // for the same codec, and only if known (an unknown level is negative).
        if (id == decoder->codec_id && decoder->level >= 1)
            encoder->level = decoder->level;
        else
            encoder->level = id == AV_CODEC_ID_H264 ? 40 : 120;
    } else if (id == AV_CODEC_ID_MJPEG) {
        encoder->color_range = AVCOL_RANGE_JPEG;
        const std::pair<AVPixelFormat, AVPixelFormat> plain[] = {
            {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
            {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P}, {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
            {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};
        // The YUVJ formats have the same layout as the plain ones with full range implied by the
        // name. The range is already set in color_range, so the plain name loses nothing.
        for (const auto& [full, limited] : plain)
            if (format == full)
                format = limited;
    } else if (id == AV_CODEC_ID_MPEG4) {
        encoder->color_range = AVCOL_RANGE_MPEG;
        encoder->profile = 15;
        encoder->level = 3;
    }
    encoder->pix_fmt = format;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // One or three quarter turns exchange width and height.
    const bool sideways = rotation_ == 1 || rotation_ == 3;
    encoder->sample_aspect_ratio = decoder->sample_aspect_ratio;
    // The pixel's shape turns with the picture: 4:3 becomes 3:4. An unset ratio has a zero part
    // and is kept, as swapping could put the zero in the denominator.
    if (sideways && decoder->sample_aspect_ratio.num != 0 && decoder->sample_aspect_ratio.den != 0)
        encoder->sample_aspect_ratio = AVRational{decoder->sample_aspect_ratio.den, decoder->sample_aspect_ratio.num};

    int width = sideways ? decoder->height : decoder->width;
    int height = sideways ? decoder->width : decoder->height;
    if (requestedWidth_ != -1) {
        // One requested side keeps the proportions, and the other side must be computed before the
        // requested one overwrites its old value. A sideways 1920x1080 source starts as 1080x1920;
        // a requested width of 540 gives 1920 * 540 / 1080 = 960. The product is 64 bits wide so
        // that it can't overflow.
        if (requestedHeight_ == -1)
            height = static_cast<int>(int64_t(height) * requestedWidth_ / width);
        width = requestedWidth_;
        if (requestedHeight_ != -1)
            height = requestedHeight_;
    } else if (requestedHeight_ != -1) {
        width = static_cast<int>(int64_t(width) * requestedHeight_ / height);
        height = requestedHeight_;
    }
    if (forceYUV420P_ || RoundsOddSizes(name)) {
        // 853 becomes 852. A side of 1 is kept, since rounding down would make it 0.
        if (width > 1 && width % 2)
            --width;
        if (height > 1 && height % 2)
            --height;
    }
    if (name == "libkvazaar") {
        // Cuts each side down to a multiple of 8: 1918 becomes 1912. Sides of up to 8 stay.
        if (width > 8)
            width -= width % 8;
        if (height > 8)
            height -= height % 8;
    }
    encoder->width = width;
    encoder->height = height;
    // Kept in the source's orientation, before any turn: an encoder size of 1080x1920 for a
    // sideways source is stored as 1920x1080.
    encodedWidth_ = sideways ? height : width;
    encodedHeight_ = sideways ? width : height;

    // Default bit rates grow with the picture's area: 1920x1080 is 2073600 pixels, which gives
    // H.264 8294400 bits per second and HEVC half of that. Motion JPEG is steered by quality
    // instead, and codecs without a case keep the encoder's default.
    const int64_t area = int64_t(width) * height;
    switch (id) {
    case AV_CODEC_ID_MJPEG:
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = 118;
        break;
    case AV_CODEC_ID_MPEG4:
        encoder->bit_rate = area * 10;
        break;
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_VP8:
        encoder->bit_rate = area * 4;
        break;
    case AV_CODEC_ID_VP9:
        encoder->bit_rate = area * 2;
        break;
    case AV_CODEC_ID_HEVC:
        if (name != "libkvazaar")
            encoder->bit_rate = area * 2;
        break;
    default:
        break;
    }
    if (name != "libkvazaar")
        encoder->bit_rate_tolerance = 0;
    SetEncoderThreads(encoder);

    // The choice needs only the codec ids and the container, so it can come before the opening.
    // The encoder's extradata reaches the policy later through EncoderOpened.
    policy_ = MakeSourcePacketPolicy(*this, mp4Family_, id);

    AVDictionary* options = OptionDictionary(encoderOptions_);
    // An explicit rate replaces the one derived from the area. It is given in digits, as bits per
    // second, and is read before the entry is removed, which frees its text. The key is taken out
    // so that it isn't reported as unrecognized.
    if (AVDictionaryEntry* entry = av_dict_get(options, "b:v", nullptr, 0)) {
        encoder->bit_rate = std::stoll(entry->value);
        av_dict_set(&options, "b:v", nullptr, 0);
    }
    if (AVDictionaryEntry* entry = av_dict_get(options, "g", nullptr, 0)) {
        encoder->gop_size = std::stoi(entry->value);
        av_dict_set(&options, "g", nullptr, 0);
    }
    // The result is kept until the leftover options are reported and the dictionary is handed to
    // the cleanup, so a failed opening throws without leaking it.
    int opened;
    {
        std::lock_guard<std::mutex> lock(FFmpegMutex());
        opened = avcodec_open2(encoder, codec, &options);
    }
    // avcodec_open2 removes the options it used, so what is left was not understood. The empty key
    // with AV_DICT_IGNORE_SUFFIX walks through all entries.
    for (AVDictionaryEntry* entry = nullptr; (entry = av_dict_get(options, "", entry, AV_DICT_IGNORE_SUFFIX));)
        std::cout << "Unrecognized option: " << entry->key << "=" << entry->value << std::endl;
    outputCleanup_.Add(options);
    ThrowIfAVError("VideoExporter::CreateVideoStream, avcodec_open2", opened);

    ThrowIfAVError("avcodec_parameters_from_context", avcodec_parameters_from_context(videoStream_->codecpar, encoder));
    policy_->EncoderOpened(encoder);
    // Baked frames are already upright; with the matrix copied too, players would turn them a
    // second time.
    if (!bakeRotation_)
        CopyDisplayMatrix(videoStream_, source);
}

// Replaces a flushed encoder, which takes no more frames, by a new one with the same settings. The
// old one is released only after the new one has opened, so a failure leaves videoEncoder_
// pointing at a live context.
void VideoExporter::ReopenVideoCodec()
{
    AVCodecContext* old = videoEncoder_;
    AVCodecContext* encoder = outputCleanup_.Add(avcodec_alloc_context3(old->codec));
    if (!encoder)
        throw AVError("avcodec_alloc_context3", AVERROR(ENOMEM));
    // The stream's parameters bring size, pixel format, colours and level, but not time base,
    // flags, quality or GOP size. Those are copied one by one below; a setting added to
    // OpenVideoEncoder that the parameters don't hold must be added here too.
    ThrowIfAVError("avcodec_parameters_to_context", avcodec_parameters_to_context(encoder, videoStream_->codecpar));
    // The encoder writes its own configuration again; one left in place
    // would be overwritten without being freed.
    av_freep(&encoder->extradata);
    encoder->extradata_size = 0;
    encoder->codec_tag = old->codec_tag;
    encoder->time_base = old->time_base;
    encoder->framerate = old->framerate;
    encoder->flags = old->flags;
    encoder->bit_rate = old->bit_rate;
    encoder->bit_rate_tolerance = old->bit_rate_tolerance;
    encoder->global_quality = old->global_quality;
    encoder->gop_size = old->gop_size;
    SetEncoderThreads(encoder);
    // Built again from the strings, because the first opening consumed its entries.
    AVDictionary* options = OptionDictionary(encoderOptions_);
    int opened;
    {
        std::lock_guard<std::mutex> lock(FFmpegMutex());
        opened = avcodec_open2(encoder, old->codec, &options);
    }
    outputCleanup_.Add(options);
    ThrowIfAVError("VideoExporter::ReopenVideoCodec, avcodec_open2, reopen", opened);
    // From here until EncoderOpened the policy may still hold the freed encoder, so no packet may
    // pass in between.
    outputCleanup_.FreeNow(old);
    videoEncoder_ = encoder;
    policy_->EncoderOpened(encoder);
}

void VideoExporter::WriteHeader()
{
    int subtitleStream = -1;
    const int soundRate = sound_ ? static_cast<int>(sound_->FrameRate()) : 0;
    // Tags and streams must be in place before the header is written. The subtitle index remains
    // -1 unless the call sets it.
    FFMpegSetMetadata(output_, metadata_, soundRate, sound_ ? sound_->MaxFrameCount() : 0, &subtitleStream);
    std::string movieFlags;
    // A movie sent through the writer is fragmented: the index goes out at the start without
    // samples, and each fragment begins at a key frame, so the muxer needn't go back to fill in
    // sizes.
    if (write_ && settings_.fileType == FileType::mp4_video)
        movieFlags = "frag_keyframe+empty_moov+default_base_moof";
    // Lets the muxer write tags under free key names instead of its fixed set only.
    if (settings_.fileType == FileType::mov)
        movieFlags += std::string(movieFlags.empty() ? "" : "+") + "use_metadata_tags";
    AVDictionary* options = nullptr;
    if (!movieFlags.empty())
        av_dict_set(&options, "movflags", movieFlags.c_str(), 0);
    const int written = avformat_write_header(output_, &options);
    // Freed before the result is checked, so a throw doesn't leak the options that the muxer left.
    av_dict_free(&options);
    ThrowIfAVError("avformat_write_header", written);
    // Packets are accepted only after the header, so artwork and subtitles follow it.
    SendArtworkPacket(output_, metadata_.Artwork());
    SendSubtitlePackets(output_, metadata_, subtitleStream, soundRate);
}

void VideoExporter::RestrictCopyableSets()
{
    // FFmpeg 5.1's MP4 muxer writes one sample description per track, and
    // packets are described by it alone: a copied run must use exactly the
    // configuration the track declares. In-band parameter sets carry their
    // own configuration and need nothing.
    if (!mp4Family_ || !policy_ || std::strcmp(PolicyKind(*policy_), "sample descriptions") != 0)
        return;
    const AVCodecParameters* out = videoStream_->codecpar;
    // Sets are only ever ruled out here, never allowed again. If the track declares set 0 and the
    // source has another, set 1 becomes unusable. With an encoder of our own the track declares
    // the encoder's extradata, so only source sets identical to that remain.
    for (int i = 0; i < ParameterSetCount(); ++i) {
        const ParameterSetBytes& set = ParameterSets(i);
        // Sizes are compared first, so memcmp never reads past the shorter one. Two empty sets
        // match without it, as their pointers may be null.
        const bool same = out->extradata_size == static_cast<int>(set.size()) &&
                          (set.empty() || std::memcmp(set.data(), out->extradata, set.size()) == 0);
        if (!same)
            Tracker().SetUsable(i, false);
    }
}

} // namespace PN
