#include "FileFormats/FFMpegFormat.h"

#include "FileFormats/FFMpegMetaData.h"
#include "FileFormats/Video/FFmpegUtils.h"
#include "SoundFile/WAVFile.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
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
    }
    ~FFMpegStreamDecoder() { avcodec_free_context(&context_); }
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
    int SendPacket(const AVPacket* packet)
    {
        const int result = avcodec_send_packet(context_, packet);
        if (result < 0)
            return result;
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            return AVERROR(ENOMEM);
        while (avcodec_receive_frame(context_, frame) >= 0) {
            ReceiveFrame(frame);
            av_frame_unref(frame);
        }
        av_frame_free(&frame);
        return 0;
    }

    int AvailableFrames() const { return static_cast<int>((samples_.size() - readOffset_) / channels_); }

    int GetSamples(float* out, int frames, int channelOffset, int stride)
    {
        const int n = std::min(AvailableFrames(), frames);
        const float* in = samples_.data() + readOffset_;
        for (int f = 0; f < n; ++f)
            for (int c = 0; c < channels_; ++c)
                out[static_cast<size_t>(f) * stride + channelOffset + c] = in[static_cast<size_t>(f) * channels_ + c];
        readOffset_ += static_cast<size_t>(n) * channels_;
        if (readOffset_ == samples_.size()) {
            samples_.clear();
            readOffset_ = 0;
        }
        return n;
    }

private:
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
        const size_t first = samples_.size();
        samples_.resize(first + static_cast<size_t>(frames) * channels_);
        Convert(frame, format, 0, frames, samples_.data() + first);
    }

    template <typename T> static float Scale(T x);

    template <typename T> void ConvertAs(const AVFrame* frame, bool planar, int from, int to, float* out) const
    {
        for (int f = from; f < to; ++f)
            for (int c = 0; c < channels_; ++c) {
                const T* plane = reinterpret_cast<const T*>(frame->extended_data[planar ? c : 0]);
                *out++ = Scale<T>(plane[planar ? f : static_cast<size_t>(f) * channels_ + c]);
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
    std::vector<float> samples_;
    size_t readOffset_ = 0;
};

template <> float FFMpegStreamDecoder::Scale<uint8_t>(uint8_t x) { return (float(x) - 128.0f) / 128.0f; }
template <> float FFMpegStreamDecoder::Scale<int16_t>(int16_t x) { return float(x) / 32768.0f; }
template <> float FFMpegStreamDecoder::Scale<int32_t>(int32_t x) { return float(double(x) / 2147483648.0); }
template <> float FFMpegStreamDecoder::Scale<int64_t>(int64_t x) { return float(double(x) / 9223372036854775808.0); }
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

    bool DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings, const MetaData&,
                  const ExportProgress& progress, std::string* error) override
    {
        try {
            return FFMpegExport(std::move(data), target, settings, progress);
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "FFMpegExport failed with error: " << e;
            if (error)
                *error = e.what();
            return false;
        }
    }
};

// The skip-samples side data of a packet: frames dropped at its start and end.
std::pair<int64_t, int64_t> SkipSamples(const AVPacket* packet)
{
    size_t size = 0;
    const uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!data || size < 8)
        return {0, 0};
    auto le32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    return {le32(data), le32(data + 4)};
}

} // namespace

void RegisterFFMpegFormat()
{
    static FFMpegFormat format;
    RegisterFileFormat(&format);
}

FFMpegDecoder::FFMpegDecoder(const std::string& path) : path_(path)
{
    InitFFmpeg();
    std::lock_guard<std::mutex> lock(FFmpegMutex());
    try {
        const bool movie = Open();
        channelCount_ = 0;
        for (const auto& decoder : streams_)
            channelCount_ += decoder->Channels();
        frameRate_ = streams_.front()->Rate();

        frameCount_ = CountFrames(movie);
        if (const uint64_t wavFrames = ReadWAVFrameCount(path); wavFrames > 0)
            frameCount_ = static_cast<SampleTime>(wavFrames);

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
        if (movie)
            FFMpegGetMetadata(input_, format_.metadata, static_cast<int>(frameRate_));
    } catch (...) {
        Close();
        throw;
    }
}

// Opens the file and its usable audio streams; true when it is a movie.
bool FFMpegDecoder::Open()
{
    Close();
    if (avformat_open_input(&input_, path_.c_str(), nullptr, nullptr) != 0)
        throw std::runtime_error("avformat_open_input");
    if (input_->probe_score <= 1)
        throw std::runtime_error("probe score too low, likely misdetection");
    if (avformat_find_stream_info(input_, nullptr) < 0)
        throw std::runtime_error("avformat_find_stream_info");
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
    std::erase_if(streams_, [](const auto& decoder) { return !decoder->OpenCodec(); });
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

// The container's duration is an estimate, or missing for raw streams, and
// the packets' durations do not say what trimming the codec does at the end:
// only decoding tells the length. An MP4 file's sample table says where its
// last frame's sound ends, which the codec does not trim: there the packets win. Movies, whose files are large,
// trust a known duration.
SampleTime FFMpegDecoder::CountFrames(bool movie)
{
    SampleTime fromDuration = 0;
    if (input_->duration > 0)
        fromDuration = static_cast<SampleTime>(double(input_->duration) * frameRate_ / AV_TIME_BASE);
    if (movie && fromDuration > 0)
        return fromDuration;
    counting_ = true;
    packetFrames_ = 0;
    packetsComplete_ = true;
    // Ogg packets carry their exact durations (the last one cut to the final
    // granule position): reading them is enough, decoding is not needed.
    if (std::strcmp(input_->iformat->name, "ogg") == 0) {
        while (ReadPacket())
            ClearQueues();
        counting_ = false;
        if (packetsComplete_ && packetFrames_ > 0) {
            const SampleTime counted = packetFrames_;
            Open();
            return counted;
        }
        Open();
        counting_ = true;
        packetFrames_ = 0;
        packetsComplete_ = true;
    }
    std::vector<float> scratch(static_cast<size_t>(4096) * channelCount_);
    SampleTime decoded = 0;
    for (int n; (n = GetSamples(scratch.data(), 4096)) > 0;)
        decoded += n;
    counting_ = false;
    Open();
    const bool mp4 = std::string(input_->iformat->name).rfind("mov,", 0) == 0;
    if (mp4 && packetsComplete_ && packetFrames_ > 0)
        decoded = std::min(decoded, packetFrames_);
    return decoded > 0 ? decoded : fromDuration;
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
    if (counting_ && packet->stream_index == streams_.front()->Index()) {
        if (packet->duration <= 0)
            packetsComplete_ = false;
        const AVStream* stream = streams_.front()->Stream();
        packetFrames_ += av_rescale_q(packet->duration, stream->time_base, AVRational{1, static_cast<int>(frameRate_)}) -
                         SkipSamples(packet).first;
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
            if (decoder.AvailableFrames() > 0)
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

        }
        if (allHaveSamples)
            return;
    }
}

int FFMpegDecoder::GetSamples(float* out, int frames)
{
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

// Demultiplexers seek to packets, and their timestamps after a seek are not
// exact for every container (MPEG audio estimates them), while codecs need
// frames before the target to settle. So a seek decodes forward to the target
// frame, reopening the file first when the target lies behind.
void FFMpegDecoder::Seek(SampleTime frame)
{
    frame = std::max<SampleTime>(frame, 0);
    if (frame < position_) {
        std::lock_guard<std::mutex> lock(FFmpegMutex());
        Open();
    }
    std::vector<float> scratch(static_cast<size_t>(4096) * channelCount_);
    while (position_ < frame) {
        const int n = GetSamples(scratch.data(), static_cast<int>(std::min<SampleTime>(4096, frame - position_)));
        if (n <= 0)
            break;
    }
}

} // namespace PN
