/*
 * Turns FFmpeg's error codes into exceptions and its log lines into ours, and prepares sound for
 * its encoders. SetChannelLayout gives the encoder context the layout that FillAudioFrame later
 * copies to each frame, so it has to run first. FillAudioFrame reads interleaved floats, converts
 * them into the caller's scratch buffer through Store, and points the frame at that buffer. The
 * mutex guards the installation of the log callback and is open to other callers that set FFmpeg
 * up.
 */
#include "FileFormats/Video/FFmpegUtils.h"

#include "Utils/Logging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace PN {

AVError::AVError(const char* call, int code) : call_(call ? call : ""), code_(code) {}

const char* AVError::what() const noexcept
{
    if (!message_.empty())
        return message_.c_str();
    // Building the strings can throw, which would end the program in a noexcept function, so a
    // failure falls back to a fixed literal. The text is stored in message_ because the returned
    // pointer must outlive this call.
    try {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        std::string reason;
        if (av_strerror(code_, text, sizeof text) == 0)
            reason = text;
        else
            reason = "AVError " + std::to_string(code_);
        message_ = call_.empty() ? reason : call_ + ": " + reason;
    } catch (...) {
        return "AVError::what (exception caught while formatting message)";
    }
    return message_.c_str();
}

void ThrowIfAVError(const char* call, int code)
{
    if (code < 0)
        throw AVError(call, code);
}

std::mutex& FFmpegMutex()
{
    static std::mutex mutex;
    return mutex;
}

void FFmpegLogCallback(void*, int level, const char* format, va_list arguments)
{
    // FFmpeg's levels grow as messages matter less, so this drops verbose and debug output. Below,
    // anything more severe than AV_LOG_ERROR becomes Fatal, and what lies between warning and info
    // stays Info.
    if (level > AV_LOG_INFO)
        return;
    LogLevel ours = LogLevel::Info;
    if (level < AV_LOG_ERROR)
        ours = LogLevel::Fatal;
    else if (level <= AV_LOG_ERROR)
        ours = LogLevel::Error;
    else if (level <= AV_LOG_WARNING)
        ours = LogLevel::Warn;
    va_list measure;
    // Formatting uses up a va_list, so the measuring pass works on a copy and leaves the original
    // for the real pass.
    va_copy(measure, arguments);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (length > 0) {
        // The extra byte is room for the terminator vsnprintf writes; the second resize cuts it
        // off again.
        text.resize(static_cast<size_t>(length) + 1);
        vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<size_t>(length));
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
    }
    PN_LOG(ours) << "[ffmpeg] " << text;
}

void InitFFmpeg()
{
    static bool installed = false;
    // The mutex is not recursive, so a thread that already holds FFmpegMutex() must not call
    // InitFFmpeg.
    std::lock_guard<std::mutex> lock(FFmpegMutex());
    if (!installed)
        av_log_set_callback(FFmpegLogCallback);
    installed = true;
}

// FFmpeg 7 asks avcodec_get_supported_config; the 5.1 that Debian ships keeps
// the lists on the codec itself.
const int* SupportedSampleFormats(const AVCodecContext* context)
{
    // A context without a codec also gives null, so callers cannot tell it from an encoder that
    // lists no formats.
    if (!context || !context->codec)
        return nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* list = nullptr;
    ThrowIfAVError("avcodec_get_supported_config",
                   avcodec_get_supported_config(context, nullptr, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &list, nullptr));
    return static_cast<const int*>(list);
#else
    return reinterpret_cast<const int*>(context->codec->sample_fmts);
#endif
}

namespace {

const AVChannelLayout* SupportedChannelLayouts(const AVCodecContext* context)
{
    if (!context || !context->codec)
        return nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* list = nullptr;
    ThrowIfAVError("avcodec_get_supported_config",
                   avcodec_get_supported_config(context, nullptr, AV_CODEC_CONFIG_CHANNEL_LAYOUT, 0, &list, nullptr));
    return static_cast<const AVChannelLayout*>(list);
#else
    return context->codec->ch_layouts;
#endif
}

} // namespace

void SetChannelLayout(AVCodecContext* context, int channels)
{
    if (const AVChannelLayout* layouts = SupportedChannelLayouts(context)) {
        // The list ends with an entry of zero channels. The first match wins, so the encoder's own
        // order decides between two layouts with the same count.
        for (; layouts->nb_channels != 0; ++layouts) {
            if (layouts->nb_channels == channels) {
                av_channel_layout_uninit(&context->ch_layout);
                ThrowIfAVError("av_channel_layout_copy", av_channel_layout_copy(&context->ch_layout, layouts));
                return;
            }
        }
    }
    // av_channel_layout_default overwrites the layout without freeing it, so whatever the old one
    // owned is released first.
    av_channel_layout_uninit(&context->ch_layout);
    av_channel_layout_default(&context->ch_layout, channels);
}

namespace {

// Scales a sample to the integer range, clamps it and drops the fraction. For int16_t with scale
// 32768, 0.5 gives 16384, -1.0 gives -32768, and 1.0 gives 32768, which is clamped to 32767.
// Testing with >= matters for int64_t: its maximum rounds up to 2^63 as a double, and casting that
// value would overflow.
template <typename T> T ToInteger(float x, double scale)
{
    const double product = static_cast<double>(static_cast<float>(x * static_cast<float>(scale)));
    const double top = static_cast<double>(std::numeric_limits<T>::max());
    const double bottom = static_cast<double>(std::numeric_limits<T>::min());
    if (product >= top)
        return std::numeric_limits<T>::max();
    if (product <= bottom)
        return std::numeric_limits<T>::min();
    return static_cast<T>(product);
}

// Unsigned samples are centred on 128: -1.0 gives 0, 0.0 gives 128, and 1.0 gives 256, which is
// clamped to 255.
uint8_t ToU8(float x)
{
    const float v = std::trunc((x + 1.0f) * 128.0f);
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Writes `frames` frames (the first `read` from `in`, the rest silence) as
// samples of type T, interleaved or one plane per channel.
template <typename T, typename Convert>
void Store(unsigned char* bytes, const float* in, int read, int frames, int channels, bool planar, T silence,
           Convert convert)
{
    T* out = reinterpret_cast<T*>(bytes);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const T value = f < read ? convert(in[static_cast<size_t>(f) * channels + c]) : silence;
            // Planes follow each other without gaps, each `frames` samples long. With 2 channels
            // and 1024 frames, sample 5 of channel 1 goes to index 1029 when planar and to 11 when
            // interleaved.
            out[planar ? static_cast<size_t>(c) * frames + f : static_cast<size_t>(f) * channels + c] = value;
        }
    }
}

} // namespace

bool IsFillableSampleFormat(int sampleFormat)
{
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(sampleFormat))) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
        return true;
    default:
        return false;
    }
}

int FillAudioFrame(AVCodecContext* context, AVFrame* frame, const SoundDataPtr& data, SampleTime position,
                   std::vector<unsigned char>& scratch)
{
    const AVSampleFormat format = context->sample_fmt;
    // An encoder fed a format we cannot write would get silence; say so instead.
    if (!IsFillableSampleFormat(format))
        throw AVError("FillAudioFrame, unsupported sample format", AVERROR(EINVAL));
    // A frame_size of 0 means the encoder sets no fixed size, so 4096 is used as the chunk length.
    const int frameLength = context->frame_size > 0 ? context->frame_size : 4096;
    const int channels = data->ChannelCount();
    // Each thread keeps its own buffer between calls, which saves an allocation per frame without
    // sharing samples across threads.
    thread_local std::vector<float> floats;
    floats.resize(static_cast<size_t>(frameLength) * channels);
    const int read = data->GetSamples(floats.data(), position, frameLength);
    if (read <= 0)
        return 0;
    // Encoders that take any frame size (the PCM ones) get a short last
    // frame as it is: padding it would lengthen the sound.
    const bool smallLast =
        context->codec &&
        (context->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    // If 1000 samples per channel remain and the encoder needs 1024, the frame is 1024 long and
    // Store fills the last 24 with silence; with smallLast it is 1000 long.
    const int frames = smallLast ? read : frameLength;
    frame->nb_samples = frames;

    const bool planar = av_sample_fmt_is_planar(format);
    const int bytes = av_get_bytes_per_sample(format);
    const size_t size = static_cast<size_t>(frames) * channels * bytes;
    // The buffer grows but never shrinks here, so its size may exceed this frame's; `size` is what
    // counts below.
    if (scratch.size() < size)
        scratch.resize(size);
    const float* in = floats.data();
    unsigned char* out = scratch.data();
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        Store<uint8_t>(out, in, read, frames, channels, planar, 128, ToU8);
        break;
    case AV_SAMPLE_FMT_S16:
        Store<int16_t>(out, in, read, frames, channels, planar, 0,
                       [](float x) { return ToInteger<int16_t>(x, 32768.0); });
        break;
    case AV_SAMPLE_FMT_S32:
        Store<int32_t>(out, in, read, frames, channels, planar, 0,
                       [](float x) { return ToInteger<int32_t>(x, 2147483648.0); });
        break;
    case AV_SAMPLE_FMT_S64:
        Store<int64_t>(out, in, read, frames, channels, planar, 0,
                       [](float x) { return ToInteger<int64_t>(x, 9223372036854775808.0); });
        break;
    case AV_SAMPLE_FMT_FLT:
        Store<float>(out, in, read, frames, channels, planar, 0.0f, [](float x) { return x; });
        break;
    default: // AV_SAMPLE_FMT_DBL
        Store<double>(out, in, read, frames, channels, planar, 0.0, [](float x) { return double(x); });
        break;
    }
    av_channel_layout_uninit(&frame->ch_layout);
    ThrowIfAVError("av_channel_layout_copy", av_channel_layout_copy(&frame->ch_layout, &context->ch_layout));
    frame->format = format;
    // This sets pointers into scratch and copies no samples, so scratch must stay alive and
    // unchanged while the frame is in use. Alignment 1 means no padding, which matches the layout
    // Store wrote.
    ThrowIfAVError("avcodec_fill_audio_frame",
                   avcodec_fill_audio_frame(frame, channels, format, out, static_cast<int>(size), 1));
    // The timestamp counts samples, so it suits a time base of one over the sample rate. The
    // return value leaves out padding, so a caller can advance by it.
    frame->pts = position;
    return read;
}

} // namespace PN
