#include "FileFormats/FFMpegFormat.h"

#include "FileFormats/FFMpegMetaData.h"
#include "FileFormats/OpusTags.h"
#include "FileFormats/Video/FFmpegUtils.h"
#include "MetaData/VorbisComments.h"
#include "SoundFile/SampleConversion.h"
#include "SoundFile/WAVFile.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <type_traits>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
}

namespace PN {

// The decoding state of one audio stream. Decoded samples wait here as
// interleaved floats until the decoder takes them. The codec itself drops the
// start and end trimming the packets carry.
class FFMpegStreamDecoder {
public:
    FFMpegStreamDecoder(AVFormatContext* input, int index) : input_(input), index_(index)
    {
        context_ = avcodec_alloc_context3(nullptr);
        if (!context_)
            throw std::runtime_error("avcodec_alloc_context3");
        if (avcodec_parameters_to_context(context_, input->streams[index]->codecpar) < 0) {
            avcodec_free_context(&context_);
            throw std::runtime_error("avcodec_parameters_to_context");
        }
        channels_ = context_->ch_layout.nb_channels;
        frameRate_ = context_->sample_rate;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        switch (context_->codec_id) {
        case AV_CODEC_ID_PCM_S16BE: rawBigEndian_ = true; [[fallthrough]];
        case AV_CODEC_ID_PCM_S16LE: rawBytesPerSample_ = 2; break;
        case AV_CODEC_ID_PCM_S24BE: rawBigEndian_ = true; [[fallthrough]];
        case AV_CODEC_ID_PCM_S24LE: rawBytesPerSample_ = 3; break;
        default: break;
        }
#endif
    }
    ~FFMpegStreamDecoder()
    {
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    FFMpegStreamDecoder(const FFMpegStreamDecoder&) = delete;
    FFMpegStreamDecoder& operator=(const FFMpegStreamDecoder&) = delete;

    int Index() const { return index_; }
    int Channels() const { return channels_; }
    double Rate() const { return frameRate_; }
    AVStream* Stream() const { return input_->streams[index_]; }
    AVCodecID CodecID() const { return context_->codec_id; }

    bool OpenCodec()
    {
        const AVCodec* codec = avcodec_find_decoder(context_->codec_id);
        if (!codec)
            return false;
        context_->request_sample_fmt = AV_SAMPLE_FMT_FLT;
        // With the packets' time base the codec moves a frame's timestamp
        // past the samples it trims, so timestamps say where samples are.
        context_->pkt_timebase = Stream()->time_base;
        if (avcodec_open2(context_, codec, nullptr) < 0)
            return false;
        if (av_get_bytes_per_sample(context_->sample_fmt) == 0 ||
            (av_get_packed_sample_fmt(context_->sample_fmt) != AV_SAMPLE_FMT_U8 &&
             av_get_packed_sample_fmt(context_->sample_fmt) != AV_SAMPLE_FMT_S16 &&
             av_get_packed_sample_fmt(context_->sample_fmt) != AV_SAMPLE_FMT_S32 &&
             av_get_packed_sample_fmt(context_->sample_fmt) != AV_SAMPLE_FMT_S64 &&
             av_get_packed_sample_fmt(context_->sample_fmt) != AV_SAMPLE_FMT_FLT &&
             av_get_packed_sample_fmt(context_->sample_fmt) != AV_SAMPLE_FMT_DBL)) {
            std::cout << "codec_->sample_fmt: " << context_->sample_fmt << "\nsample_fmt is not handled" << std::endl;
            return false;
        }
        return true;
    }

    int Codec() const
    {
        using C = FormatSettings::Codec;
        switch (context_->codec_id) {
        case AV_CODEC_ID_PCM_MULAW: return int(C::u_law);
        case AV_CODEC_ID_PCM_ALAW: return int(C::a_law);
        case AV_CODEC_ID_ADPCM_IMA_QT:
        case AV_CODEC_ID_ADPCM_IMA_WAV: return int(C::ima4);
        case AV_CODEC_ID_ADPCM_MS: return int(C::ms_adpcm);
        case AV_CODEC_ID_MP2: return int(C::mp2);
        case AV_CODEC_ID_MP3: return int(C::mp3);
        case AV_CODEC_ID_AAC: return int(C::aac);
        case AV_CODEC_ID_ALAC: return int(C::alac);
        case AV_CODEC_ID_OPUS: return int(C::opus);
        default: return int(C::none);
        }
    }

    int BitDepth() const
    {
        switch (context_->codec_id) {
        case AV_CODEC_ID_DSD_LSBF:
        case AV_CODEC_ID_DSD_MSBF:
        case AV_CODEC_ID_DSD_LSBF_PLANAR:
        case AV_CODEC_ID_DSD_MSBF_PLANAR: return 1;
        default: break;
        }
        if (context_->bits_per_raw_sample > 0)
            return context_->bits_per_raw_sample;
        if (context_->bits_per_coded_sample > 0)
            return context_->bits_per_coded_sample;
        return 16;
    }

    bool IsFloatingPoint() const
    {
        const AVCodecID id = context_->codec_id;
        return id == AV_CODEC_ID_PCM_F32BE || id == AV_CODEC_ID_PCM_F32LE || id == AV_CODEC_ID_PCM_F64BE ||
               id == AV_CODEC_ID_PCM_F64LE;
    }

    // Decodes the packet (null drains the codec) into the sample buffer.
    int SendPacket(AVPacket* packet)
    {
        if (packet)
            KeepStartTrim(packet);
        if (packet && TakesRaw(packet)) {
            ReceiveRaw(packet);
            return 0;
        }
        const int result = avcodec_send_packet(context_, packet);
        if (result < 0)
            return result;
        if (!frame_ && !(frame_ = av_frame_alloc()))
            return AVERROR(ENOMEM);
        while (avcodec_receive_frame(context_, frame_) >= 0) {
            ReceiveFrame(frame_);
            av_frame_unref(frame_);
        }
        return 0;
    }

    int AvailableFrames() const { return static_cast<int>((samples_.size() - readOffset_) / channels_); }

    // While set, decoded frames convert straight into the caller's rows
    // (`frames` of them at `out`) rather than into the buffer and then again
    // out of it; only what does not fit is kept. TakeDirect says how many
    // rows were written and ends it.
    void SetDirect(float* out, int frames)
    {
        direct_ = out;
        directRoom_ = frames;
        directFilled_ = 0;
    }
    int TakeDirect()
    {
        const int filled = directFilled_;
        direct_ = nullptr;
        directRoom_ = directFilled_ = 0;
        return filled;
    }
    bool DirectFull() const { return direct_ && directFilled_ == directRoom_; }

    int GetSamples(float* out, int frames, int channelOffset, int stride)
    {
        const int n = std::min(AvailableFrames(), frames);
        const float* in = samples_.data() + readOffset_;
        const int channels = channels_;
        if (stride == channels && channelOffset == 0) {
            // The one stream of a file: its frames are the caller's rows.
            std::copy(in, in + static_cast<size_t>(n) * channels, out);
        } else {
            for (int f = 0; f < n; ++f)
                for (int c = 0; c < channels; ++c)
                    out[static_cast<size_t>(f) * stride + channelOffset + c] =
                        in[static_cast<size_t>(f) * channels + c];
        }
        readOffset_ += static_cast<size_t>(n) * channels_;
        if (readOffset_ == samples_.size()) {
            samples_.clear();
            readOffset_ = 0;
        }
        return n;
    }

    // Forgets what the codec and the buffer hold, before the demultiplexer
    // goes elsewhere. From the start, frames are counted to learn how
    // timestamps map to frames; elsewhere they are placed by their
    // timestamps and whatever lies before `target` is dropped.
    void Restart(bool fromStart, SampleTime target)
    {
        avcodec_flush_buffers(context_);
        restarted_ = true;
        samples_.clear();
        readOffset_ = 0;
        fromStart_ = fromStart;
        outputFrames_ = 0;
        produced_ = 0;
        target_ = fromStart ? -1 : target;
        lost_ = false;
    }

    // Back at the start with a fresh codec: a flushed one keeps state that
    // a new one does not have (AAC's noise generator), and trims its delay
    // only once after it is opened (Opus). So the sound decodes as it did
    // the first time.
    void RestartAtStart()
    {
        AVCodecContext* fresh = avcodec_alloc_context3(nullptr);
        if (!fresh)
            throw std::runtime_error("avcodec_alloc_context3");
        std::swap(fresh, context_);
        avcodec_free_context(&fresh);
        if (avcodec_parameters_to_context(context_, Stream()->codecpar) < 0)
            throw std::runtime_error("avcodec_parameters_to_context");
        bool opened;
        {
            std::lock_guard<std::mutex> lock(FFmpegMutex());
            opened = OpenCodec();
        }
        if (!opened)
            throw std::runtime_error("FFmpeg decoder: the codec does not open again");
        Restart(true, 0);
    }

    bool ExactTimestamps() const
    {
        const AVRational base = Stream()->time_base;
        const int64_t rate = static_cast<int64_t>(frameRate_);
        if (base.num <= 0 || base.den <= 0 || rate <= 0 || double(rate) != frameRate_)
            return false;
        return base.den == rate || (base.num == 1 && base.den % rate == 0);
    }

    int64_t FirstPts() const { return firstPts_; }

    // The first packet's trimming mark, seen before any packet is decoded.
    void NotePacket(const AVPacket* packet)
    {
        if (firstSeen_)
            return;
        firstSeen_ = true;
        firstPts_ = packet->pts;
        size_t size = 0;
        if (const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size))
            startTrim_.assign(skip, skip + size);
    }

    // Timestamps place frames exactly when a tick is a whole number of
    // frames or a whole fraction of one (millisecond clocks, as in Matroska
    // and ASF, round them), and the codec decodes the same samples from a
    // seek point as from the start: lossless codecs do; lossy ones settle
    // only approximately (AAC's noise substitution draws from a generator
    // that a flush resets), so they decode forward instead.
    bool CanPlace() const
    {
        const AVCodecID codec = context_->codec_id;
        if (!IsPCMCodec(codec) && codec != AV_CODEC_ID_ALAC && codec != AV_CODEC_ID_FLAC)
            return false;
        return originKnown_ && ExactTimestamps();
    }
    // After a seek: the frame that should come first was not found where the
    // timestamps said (or had none); the caller decodes from the start instead.
    bool Lost() const { return lost_; }

    static bool IsPCMCodec(AVCodecID codec)
    {
        return codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT &&
               av_get_exact_bits_per_sample(codec) > 0;
    }

private:
    // The encoder delay the demultiplexer marks on the first packet is not
    // always marked again when it seeks back to the start (MP4 does not):
    // the first packet after a return to the start gets the same mark.
    void KeepStartTrim(AVPacket* packet)
    {
        size_t size = 0;
        const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (!firstSeen_) {
            NotePacket(packet);
        } else if (restarted_ && !skip && !startTrim_.empty() && packet->pts == firstPts_) {
            if (uint8_t* data = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, startTrim_.size()))
                std::copy(startTrim_.begin(), startTrim_.end(), data);
        }
        restarted_ = false;
    }

    void ReceiveFrame(const AVFrame* frame)
    {
        const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
        const int frames = frame->nb_samples;
        const char* reason = nullptr;
        if (frames < 1 || av_get_bytes_per_sample(format) < 1)
            reason = "invalid frame size";
        else if (!frame->extended_data || !frame->extended_data[0])
            reason = "missing sample data";
        else if (av_sample_fmt_is_planar(format))
            for (int c = 1; c < channels_ && !reason; ++c)
                if (!frame->extended_data[c])
                    reason = "missing planar channel plane";
        if (frame->ch_layout.nb_channels != channels_ && !reason)
            reason = "channel count changed";
        if (reason) {
            PN_LOG_WARN << "Dropping ffmpeg audio frame: " << reason << ", samples=" << frames;
            return;
        }
        const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
        Deliver(Place(pts, frames), frames,
                [&](int from, int to, float* out) { Convert(frame, format, from, to, out); });
    }

    // 16- and 24-bit PCM (AIFF, AIFC, CAF ...) skips the codec, which would
    // only swap or copy the bytes into integers for another pass to make
    // floats of: the packet's bytes convert in one pass, to the same floats.
    // A packet the codec would trim or drop still goes through it.
    bool TakesRaw(const AVPacket* packet) const
    {
        return rawBytesPerSample_ && !(packet->flags & AV_PKT_FLAG_DISCARD) &&
               !av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, nullptr);
    }

    void ReceiveRaw(const AVPacket* packet)
    {
        // As the codec does, a packet's bytes past its last whole frame are dropped.
        const int frameBytes = rawBytesPerSample_ * channels_;
        const int frames = packet->size / frameBytes;
        if (frames < 1 || !packet->data)
            return;
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        Deliver(Place(pts, frames), frames, [&](int from, int to, float* out) {
            const unsigned char* in = packet->data + static_cast<size_t>(from) * frameBytes;
            const size_t count = static_cast<size_t>(to - from) * channels_;
            if (rawBytesPerSample_ == 3)
                (rawBigEndian_ ? ConvertPCM24BEToFloat : ConvertPCM24LEToFloat)(in, out, count);
            else
                (rawBigEndian_ ? ConvertPCM16BEToFloat : ConvertPCM16LEToFloat)(in, out, count);
        });
    }

    // Frames `from` to `frames` of what was decoded, converted by `convert`.
    // The buffer's frames come first: straight out only once it is empty.
    template <typename ConvertRange> void Deliver(int from, int frames, ConvertRange convert)
    {
        if (from >= frames)
            return;
        if (direct_ && AvailableFrames() == 0) {
            const int n = std::min(frames - from, directRoom_ - directFilled_);
            convert(from, from + n, direct_ + static_cast<size_t>(directFilled_) * channels_);
            directFilled_ += n;
            from += n;
            if (from == frames)
                return;
        }
        const size_t first = samples_.size();
        samples_.resize(first + static_cast<size_t>(frames - from) * channels_);
        convert(from, frames, samples_.data() + first);
    }

    // How many of the frame's first frames to drop. From the start nothing
    // is dropped (the codec trims the encoder's delay itself), and the second
    // frame out, past any such trimming, ties timestamps to frames.
    int Place(int64_t pts, int frames)
    {
        if (fromStart_) {
            if (++outputFrames_ == 2 && pts != AV_NOPTS_VALUE && !originKnown_) {
                originTicks_ = pts;
                originFrame_ = produced_;
                originKnown_ = true;
            }
            produced_ += frames;
            return 0;
        }
        if (target_ < 0)
            return 0;
        if (lost_ || pts == AV_NOPTS_VALUE) {
            lost_ = true;
            return frames;
        }
        const SampleTime at =
            originFrame_ + av_rescale_q(pts - originTicks_, Stream()->time_base, AVRational{1, int(frameRate_)});
        if (at > target_) {
            lost_ = true;
            return frames;
        }
        if (at + frames <= target_)
            return frames;
        const int skip = static_cast<int>(target_ - at);
        target_ = -1;
        return skip;
    }

    template <typename T> static float Scale(T x);

    // Interleaved frames convert as one run of samples, so that the compiler
    // can vectorise it. Planar stereo (what AAC, MP3 and Vorbis give) is
    // woven in one pass; other planar frames a plane at a time over short
    // runs of frames, so the rows each plane adds to are still in the
    // nearest cache (a plane at a time over a whole block of rows read and
    // wrote the block once per channel, a fifth of an AAC file's decoding).
    template <typename T> void ConvertAs(const AVFrame* frame, bool planar, int from, int to, float* out) const
    {
        const int channels = channels_;
        if (!planar) {
            const T* in = reinterpret_cast<const T*>(frame->extended_data[0]) + static_cast<size_t>(from) * channels;
            const size_t count = static_cast<size_t>(to - from) * channels;
            for (size_t i = 0; i < count; ++i)
                out[i] = Scale<T>(in[i]);
            return;
        }
        if (channels == 2) {
            const T* left = reinterpret_cast<const T*>(frame->extended_data[0]) + from;
            const T* right = reinterpret_cast<const T*>(frame->extended_data[1]) + from;
            const size_t count = static_cast<size_t>(to - from);
            size_t f = 0;
#if defined(__SSE2__)
            if constexpr (std::is_same_v<T, float>) {
                // Float planes (AAC, MP3, Vorbis, Opus) are woven four frames at a time.
                for (; f + 4 <= count; f += 4) {
                    const __m128 l = _mm_loadu_ps(left + f), r = _mm_loadu_ps(right + f);
                    _mm_storeu_ps(out + 2 * f, _mm_unpacklo_ps(l, r));
                    _mm_storeu_ps(out + 2 * f + 4, _mm_unpackhi_ps(l, r));
                }
            }
#endif
            for (; f < count; ++f) {
                out[2 * f] = Scale<T>(left[f]);
                out[2 * f + 1] = Scale<T>(right[f]);
            }
            return;
        }
        constexpr int kRun = 256;
        for (int begin = from; begin < to; begin += kRun) {
            const int end = std::min(to, begin + kRun);
            float* rows = out + static_cast<size_t>(begin - from) * channels;
            for (int c = 0; c < channels; ++c) {
                const T* plane = reinterpret_cast<const T*>(frame->extended_data[c]);
                float* row = rows + c;
                for (int f = begin; f < end; ++f, row += channels)
                    *row = Scale<T>(plane[f]);
            }
        }
    }

    void Convert(const AVFrame* frame, AVSampleFormat format, int from, int to, float* out) const
    {
        const bool planar = av_sample_fmt_is_planar(format);
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: ConvertAs<uint8_t>(frame, planar, from, to, out); break;
        case AV_SAMPLE_FMT_S16: ConvertAs<int16_t>(frame, planar, from, to, out); break;
        case AV_SAMPLE_FMT_S32: ConvertAs<int32_t>(frame, planar, from, to, out); break;
        case AV_SAMPLE_FMT_S64: ConvertAs<int64_t>(frame, planar, from, to, out); break;
        case AV_SAMPLE_FMT_FLT: ConvertAs<float>(frame, planar, from, to, out); break;
        case AV_SAMPLE_FMT_DBL: ConvertAs<double>(frame, planar, from, to, out); break;
        default: std::fill(out, out + static_cast<size_t>(to - from) * channels_, 0.0f); break;
        }
    }

    AVFormatContext* input_;
    int index_;
    AVCodecContext* context_ = nullptr;
    int channels_ = 0;
    double frameRate_ = 0.0;
    int rawBytesPerSample_ = 0; // see TakesRaw
    bool rawBigEndian_ = false;
    AVFrame* frame_ = nullptr; // reused for every frame the codec gives
    std::vector<float> samples_;
    size_t readOffset_ = 0;
    float* direct_ = nullptr; // see SetDirect
    int directRoom_ = 0;
    int directFilled_ = 0;
    // Placing frames by their timestamps (see Place).
    bool fromStart_ = true;
    int outputFrames_ = 0;
    SampleTime produced_ = 0;
    bool originKnown_ = false;
    int64_t originTicks_ = 0;
    SampleTime originFrame_ = 0;
    SampleTime target_ = -1;
    bool lost_ = false;
    // The first packet's trimming mark, restored after a return to the start.
    bool firstSeen_ = false;
    bool restarted_ = false;
    int64_t firstPts_ = AV_NOPTS_VALUE;
    std::vector<uint8_t> startTrim_;
};

// Multiplying by the reciprocal of a power of two gives exactly what dividing
// by it does, without a division a sample.
template <> float FFMpegStreamDecoder::Scale<uint8_t>(uint8_t x) { return (float(x) - 128.0f) * (1.0f / 128.0f); }
template <> float FFMpegStreamDecoder::Scale<int16_t>(int16_t x) { return float(x) * (1.0f / 32768.0f); }
template <> float FFMpegStreamDecoder::Scale<int32_t>(int32_t x) { return float(double(x) * (1.0 / 2147483648.0)); }
template <> float FFMpegStreamDecoder::Scale<int64_t>(int64_t x)
{
    return float(double(x) * (1.0 / 9223372036854775808.0));
}
template <> float FFMpegStreamDecoder::Scale<float>(float x) { return x; }
template <> float FFMpegStreamDecoder::Scale<double>(double x) { return float(x); }

namespace {

class FFMpegFormat : public FileFormat {
public:
    FFMpegFormat() : FileFormat("FFMpeg") {}

protected:
    std::unique_ptr<FileDecoder> DoMakeFileDecoder(const std::string& path) override
    {
        return std::make_unique<FFMpegDecoder>(path);
    }

    bool DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                  const MetaData& metadata, const ExportProgress& progress, std::string* error) override
    {
        try {
            return FFMpegExport(std::move(data), target, settings, progress, &metadata);
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "FFMpegExport failed with error: " << e;
            if (error)
                *error = e.what();
            return false;
        }
    }
};

// Bytes of ID3v2 tags at the start of the file (there may be several).
// FFmpeg parses such a tag whole before anything else, in time that grows
// with the square of its frame count, and nothing here uses what it finds:
// the tags of such files come from our own ID3 reader.
int64_t LeadingID3Length(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0; // a pipe's bytes would be gone for FFmpeg
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    int64_t length = 0;
    unsigned char header[10];
    while (std::fseek(file, long(length), SEEK_SET) == 0 && std::fread(header, 1, 10, file) == 10 &&
           std::memcmp(header, "ID3", 3) == 0 && header[3] != 0xFF && header[4] != 0xFF &&
           !((header[6] | header[7] | header[8] | header[9]) & 0x80)) {
        const int64_t size = int64_t(header[6]) << 21 | int64_t(header[7]) << 14 | int64_t(header[8]) << 7 | header[9];
        length += 10 + size + ((header[5] & 0x10) ? 10 : 0);
    }
    std::fclose(file);
    return length;
}

// Opening (probing, headers, stream information) may take this long before
// it is abandoned: a damaged or hostile file must not keep a document waiting.
constexpr double kOpenTimeLimit = 20.0;

int OpenDeadlinePassed(void* opaque)
{
    const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(opaque);
    return *deadline != std::chrono::steady_clock::time_point() && std::chrono::steady_clock::now() > *deadline;
}

bool IsPCM(AVCodecID codec)
{
    return FFMpegStreamDecoder::IsPCMCodec(codec);
}

} // namespace

void RegisterFFMpegFormat()
{
    static FFMpegFormat format;
    RegisterFileFormat(&format);
}

// Opening reads the file's headers once. The process-wide FFmpeg lock is
// held only while the codecs are opened: probing, header and tag parsing and
// counting the frames take their time without holding up other documents'
// FFmpeg work.
FFMpegDecoder::FFMpegDecoder(const std::string& path) : path_(path)
{
    InitFFmpeg();
    try {
        const bool movie = Open();
        channelCount_ = 0;
        for (const auto& decoder : streams_)
            channelCount_ += decoder->Channels();
        frameRate_ = streams_.front()->Rate();

        int bitDepth = 0;
        const FFMpegStreamDecoder* named = nullptr;
        for (const auto& decoder : streams_) {
            bitDepth = std::max(bitDepth, decoder->BitDepth());
            if (!named && decoder->Codec() != 0)
                named = decoder.get();
        }
        format_ = ImportedFormat(bitDepth, named ? named->Codec() : 0);
        format_.floatingPoint = (named ? named : streams_.back().get())->IsFloatingPoint();
        format_.frameRate = frameRate_;
        format_.isMovie = movie;
        if (movie) {
            NoteFirstPackets(); // reading the metadata moves the demultiplexer
            FFMpegGetMetadata(input_, format_.metadata, static_cast<int>(frameRate_));
            Rewind();
        } else if (named && named->Codec() == int(FormatSettings::Codec::opus)) {
            // Opus tags are Vorbis comments, read as those of Ogg Vorbis files are.
            VorbisCommentReader comments;
            if (ReadOpusComments(path, comments))
                format_.metadata = MetaDataFromVorbisComments(comments, frameRate_, path);
        }

        frameCount_ = CountFrames(movie);
        // (A pipe is read once: its header cannot be read again.)
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            if (const uint64_t wavFrames = ReadWAVFrameCount(path); wavFrames > 0)
                frameCount_ = static_cast<SampleTime>(wavFrames);
    } catch (...) {
        Close();
        throw;
    }
}

// Opens the file and its usable audio streams; true when it is a movie.
bool FFMpegDecoder::Open()
{
    Close();
    input_ = avformat_alloc_context();
    if (!input_)
        throw std::runtime_error("avformat_alloc_context");
    openDeadline_ = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(kOpenTimeLimit));
    input_->interrupt_callback.callback = OpenDeadlinePassed;
    input_->interrupt_callback.opaque = &openDeadline_;
    AVDictionary* options = nullptr;
    if (const int64_t tags = LeadingID3Length(path_); tags > 0)
        av_dict_set_int(&options, "skip_initial_bytes", tags, 0);
    const int opened = avformat_open_input(&input_, path_.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened != 0)
        throw std::runtime_error("avformat_open_input");
    if (input_->probe_score <= 1)
        throw std::runtime_error("probe score too low, likely misdetection");
    if (avformat_find_stream_info(input_, nullptr) < 0)
        throw std::runtime_error("avformat_find_stream_info");
    openDeadline_ = {};
    bool movie = false;
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        const AVStream* stream = input_->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            movie = true;
        if (type != AVMEDIA_TYPE_AUDIO)
            continue;
        auto decoder = std::make_unique<FFMpegStreamDecoder>(input_, static_cast<int>(i));
        if (decoder->Channels() == 0 || decoder->Rate() == 0 ||
            (!streams_.empty() && decoder->Rate() != streams_.front()->Rate()) ||
            !avcodec_find_decoder(decoder->CodecID()))
            continue;
        streams_.push_back(std::move(decoder));
    }
    {
        std::lock_guard<std::mutex> lock(FFmpegMutex());
        std::erase_if(streams_, [](const auto& decoder) { return !decoder->OpenCodec(); });
    }
    if (streams_.empty())
        throw std::runtime_error("no audio stream");
    queues_.assign(streams_.size(), {});
    ended_ = false;
    position_ = 0;
    return movie;
}

FFMpegDecoder::~FFMpegDecoder()
{
    Close();
}

void FFMpegDecoder::Close()
{
    ClearQueues();
    streams_.clear();
    if (input_)
        avformat_close_input(&input_);
}

void FFMpegDecoder::ClearQueues()
{
    for (auto& queue : queues_) {
        for (AVPacket* packet : queue)
            av_packet_free(&packet);
        queue.clear();
    }
}

bool FFMpegDecoder::ReadsExactlyAnywhere() const
{
    if (format_.isMovie || !capped_ || streams_.size() != 1 || !input_ || !input_->pb ||
        !(input_->pb->seekable & AVIO_SEEKABLE_NORMAL))
        return false;
    const FFMpegStreamDecoder& stream = *streams_.front();
    return IsPCM(stream.CodecID()) && stream.ExactTimestamps();
}

// Back to the first frame through the demultiplexer (by time, else by byte);
// reopening the file is the last resort.
void FFMpegDecoder::Rewind()
{
    ClearQueues();
    ended_ = false;
    position_ = 0;
    const AVStream* first = streams_.front()->Stream();
    // The first packet may lie before the stream's start (an encoder delay
    // to be dropped, as in MP4): seek to it, not to the start.
    int64_t start = first->start_time != AV_NOPTS_VALUE ? first->start_time : 0;
    if (streams_.front()->FirstPts() != AV_NOPTS_VALUE)
        start = std::min(start, streams_.front()->FirstPts());
    if (av_seek_frame(input_, first->index, start, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(input_, -1, 0, AVSEEK_FLAG_BYTE) < 0) {
        int channels = 0;
        Open();
        for (const auto& decoder : streams_)
            channels += decoder->Channels();
        if (channels != channelCount_)
            throw std::runtime_error("FFmpeg decoder: the file changed while open");
        return;
    }
    for (auto& decoder : streams_)
        decoder->RestartAtStart();
}

// The container's duration is an estimate, or missing for raw streams, so
// the length comes from the audio itself, in the cheapest way that is exact:
// uncompressed sound from its frame count (no more than the file holds),
// movies from the audio stream's own length, MP4 and Ogg from their packets'
// durations (the last one cut to the sound's end), anything else by
// decoding. Runs without the FFmpeg lock.
SampleTime FFMpegDecoder::CountFrames(bool movie)
{
    const AVStream* stream = streams_.front()->Stream();
    const AVRational perFrame{1, static_cast<int>(frameRate_)};
    SampleTime fromDuration = 0;
    if (input_->duration > 0)
        fromDuration = static_cast<SampleTime>(double(input_->duration) * frameRate_ / AV_TIME_BASE);
    const SampleTime streamFrames = stream->duration > 0 ? av_rescale_q(stream->duration, stream->time_base, perFrame) : 0;
    capped_ = true;

    // (A length estimated from the bit rate counts whatever follows the
    // sound, such as chunks behind it.)
    const bool estimated = input_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (streams_.size() == 1 && IsPCM(streams_.front()->CodecID()) && streamFrames > 0 && !estimated) {
        const int blockAlign = stream->codecpar->block_align > 0
                                   ? stream->codecpar->block_align
                                   : streams_.front()->Channels() * av_get_exact_bits_per_sample(stream->codecpar->codec_id) / 8;
        const int64_t size = input_->pb ? avio_size(input_->pb) : -1;
        const int64_t dataStart = FirstPacketPosition();
        if (blockAlign > 0 && size > 0 && dataStart >= 0)
            return std::min<SampleTime>(streamFrames, (size - dataStart) / blockAlign);
    }
    if (movie) {
        if (streamFrames > 0)
            return streamFrames;
        if (fromDuration > 0) {
            capped_ = false;
            return fromDuration;
        }
    }
    const std::string demuxer = input_->iformat->name;
    if (demuxer == "ogg" || demuxer.rfind("mov,", 0) == 0) {
        if (const SampleTime counted = CountPacketFrames(); counted > 0)
            return counted;
    }
    capped_ = false;
    std::vector<float> scratch(static_cast<size_t>(4096) * channelCount_);
    SampleTime decoded = 0;
    for (int n; (n = GetSamples(scratch.data(), 4096)) > 0;)
        decoded += n;
    Rewind();
    if (decoded > 0) {
        capped_ = true;
        return decoded;
    }
    return fromDuration;
}

// Every stream's first packet (within the first few hundred of the file),
// so that a return to the start finds it again.
void FFMpegDecoder::NoteFirstPackets()
{
    for (int read = 0; read < 500; ++read) {
        bool all = true;
        for (size_t i = 0; i < streams_.size(); ++i)
            all = all && !queues_[i].empty();
        if (all || !ReadPacket())
            break;
    }
    for (size_t i = 0; i < streams_.size(); ++i)
        if (!queues_[i].empty())
            streams_[i]->NotePacket(queues_[i].front());
}

// Where the first packet of the first stream lies in the file; the packet
// stays queued. -1 when unknown.
int64_t FFMpegDecoder::FirstPacketPosition()
{
    while (queues_.front().empty())
        if (!ReadPacket())
            return -1;
    streams_.front()->NotePacket(queues_.front().front());
    return queues_.front().front()->pos;
}

// The first stream's packets' durations, less the frames their side data
// says to drop at the start; 0 when a packet has no duration. Reads the packets without
// decoding them, then rewinds.
SampleTime FFMpegDecoder::CountPacketFrames()
{
    const AVStream* stream = streams_.front()->Stream();
    const AVRational perFrame{1, static_cast<int>(frameRate_)};
    SampleTime frames = 0;
    bool complete = true;
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(input_, packet) == 0) {
        for (auto& decoder : streams_)
            if (decoder->Index() == packet->stream_index)
                decoder->NotePacket(packet);
        if (packet->stream_index == stream->index) {
            if (packet->duration <= 0)
                complete = false;
            frames += av_rescale_q(packet->duration, stream->time_base, perFrame);
            size_t size = 0;
            if (const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size); skip && size >= 8)
                frames -= AV_RL32(skip); // the end is already cut from the last packet's duration
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    Rewind();
    return complete ? std::max<SampleTime>(frames, 0) : 0;
}

// At the end of the file every packet still queued is decoded, then each
// codec gives up what it holds back.
void FFMpegDecoder::Drain()
{
    for (size_t i = 0; i < streams_.size(); ++i) {
        for (AVPacket* packet : queues_[i]) {
            streams_[i]->SendPacket(packet);
            av_packet_free(&packet);
        }
        queues_[i].clear();
        streams_[i]->SendPacket(nullptr);
    }
    ended_ = true;
}

bool FFMpegDecoder::ReadPacket()
{
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return false;
    if (av_read_frame(input_, packet) != 0) {
        av_packet_free(&packet);
        return false;
    }
    for (size_t i = 0; i < streams_.size(); ++i) {
        if (streams_[i]->Index() == packet->stream_index) {
            queues_[i].push_back(packet);
            return true;
        }
    }
    av_packet_free(&packet);
    return true;
}

void FFMpegDecoder::FillStreams()
{
    for (;;) {
        bool allHaveSamples = true;
        for (size_t i = 0; i < streams_.size(); ++i) {
            FFMpegStreamDecoder& decoder = *streams_[i];
            if (decoder.AvailableFrames() > 0 || decoder.DirectFull())
                continue;
            allHaveSamples = false;
            while (queues_[i].empty()) {
                if (ended_ || !ReadPacket()) {
                    if (!ended_)
                        Drain();
                    return;
                }
            }
            AVPacket* packet = queues_[i].front();
            queues_[i].pop_front();
            decoder.SendPacket(packet); // a packet the codec refuses is skipped
            av_packet_free(&packet);
            if (decoder.Lost())
                return;
        }
        if (allHaveSamples)
            return;
    }
}

int FFMpegDecoder::GetSamples(float* out, int frames)
{
    if (capped_)
        frames = static_cast<int>(std::clamp<SampleTime>(frameCount_ - position_, 0, frames));
    if (frames <= 0)
        return 0;
    if (streams_.size() == 1)
        return GetSamplesOfOneStream(out, frames);
    std::vector<int> counts(streams_.size(), 0);
    for (;;) {
        FillStreams();
        bool progress = false;
        int offset = 0;
        for (size_t i = 0; i < streams_.size(); ++i) {
            if (counts[i] < frames && streams_[i]->AvailableFrames() > 0) {
                const int n = streams_[i]->GetSamples(out + static_cast<size_t>(counts[i]) * channelCount_,
                                                      frames - counts[i], offset, channelCount_);
                counts[i] += n;
                progress = progress || n > 0;
            }
            offset += streams_[i]->Channels();
        }
        // FillStreams returns without new samples only at the end of the file.
        const bool done = std::all_of(counts.begin(), counts.end(), [frames](int n) { return n >= frames; });
        if (done || !progress)
            break;
    }
    const int longest = *std::max_element(counts.begin(), counts.end());
    position_ += longest;
    int offset = 0;
    for (size_t i = 0; i < streams_.size(); ++i) {
        for (int f = counts[i]; f < longest; ++f)
            for (int c = 0; c < streams_[i]->Channels(); ++c)
                out[static_cast<size_t>(f) * channelCount_ + offset + c] = 0.0f;
        offset += streams_[i]->Channels();
    }
    return longest;
}

// The one stream's frames are the caller's rows: what the buffer holds
// first, then frames decoded straight into them.
int FFMpegDecoder::GetSamplesOfOneStream(float* out, int frames)
{
    FFMpegStreamDecoder& stream = *streams_.front();
    int count = 0;
    while (count < frames) {
        float* rows = out + static_cast<size_t>(count) * channelCount_;
        if (stream.AvailableFrames() > 0) {
            count += stream.GetSamples(rows, frames - count, 0, channelCount_);
            continue;
        }
        stream.SetDirect(rows, frames - count);
        try {
            FillStreams();
        } catch (...) {
            stream.TakeDirect(); // the rows are the caller's only for this call
            throw;
        }
        const int n = stream.TakeDirect();
        count += n;
        // FillStreams returns without new samples only at the end of the file.
        if (n == 0 && stream.AvailableFrames() == 0)
            break;
    }
    position_ += count;
    return count;
}

void FFMpegDecoder::DecodeForward(SampleTime frame)
{
    std::vector<float> scratch(static_cast<size_t>(4096) * channelCount_);
    while (position_ < frame) {
        const int n = GetSamples(scratch.data(), static_cast<int>(std::min<SampleTime>(4096, frame - position_)));
        if (n <= 0)
            break;
    }
}

// A short step forward is decoded. Otherwise the demultiplexer seeks to a
// packet well before the target (codecs need frames before it to settle),
// and the decoded frames are placed by their timestamps, dropping what lies
// before the target. Where timestamps cannot place frames exactly, or the
// seek lands wrong, decoding goes forward from the start.
void FFMpegDecoder::Seek(SampleTime frame)
{
    frame = std::max<SampleTime>(frame, 0);
    if (frame == position_)
        return;
    const SampleTime preroll = Preroll();
    if (frame > position_ && frame - position_ <= 2 * preroll) {
        DecodeForward(frame);
        return;
    }
    // Decoding a little from the start ties timestamps to frames.
    if (position_ == 0 && frame > position_)
        DecodeForward(preroll);
    const bool placeable = frame > preroll && std::all_of(streams_.begin(), streams_.end(), [](const auto& decoder) {
                               return decoder->CanPlace();
                           });
    if (placeable) {
        const AVStream* first = streams_.front()->Stream();
        const int64_t ticks = av_rescale_q(frame - preroll, AVRational{1, static_cast<int>(frameRate_)}, first->time_base) +
                              (first->start_time != AV_NOPTS_VALUE ? first->start_time : 0);
        if (av_seek_frame(input_, first->index, ticks, AVSEEK_FLAG_BACKWARD) >= 0) {
            ClearQueues();
            ended_ = false;
            for (auto& decoder : streams_)
                decoder->Restart(false, frame);
            position_ = frame;
            FillStreams();
            if (std::none_of(streams_.begin(), streams_.end(), [](const auto& decoder) { return decoder->Lost(); }))
                return;
        }
    }
    if (frame < position_ || placeable)
        Rewind();
    DecodeForward(frame);
}

// Frames decoded before a seek target so that the codec has settled there.
SampleTime FFMpegDecoder::Preroll() const
{
    SampleTime preroll = 8192;
    for (const auto& decoder : streams_) {
        const AVCodecParameters* parameters = decoder->Stream()->codecpar;
        preroll = std::max<SampleTime>(preroll, SampleTime(parameters->seek_preroll) + 2 * SampleTime(parameters->frame_size) + 4096);
    }
    return preroll;
}

} // namespace PN
