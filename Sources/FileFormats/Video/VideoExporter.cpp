/*
 * Exports a movie by choosing how the picture reaches the output, then interleaving it with
 * freshly encoded sound. The constructor settles whether frames are re-encoded and opens the
 * output; ExportLoop then writes the header, picks stitching, stepping the video behind the sound
 * or stepping the video alone, and ends with a flush and the trailer. Decoded frames go through
 * SendFrame, which scales and turns them as needed, and leave the encoder in ReceivePackets, while
 * copied source packets go through WritePacket. Both routes share lastDts_, so decoding times keep
 * rising where they meet. In the sound-driven path, comparing lastVideoPts_ with audioPts_ decides
 * when the video must catch up.
 */
#include "FileFormats/Video/VideoExporter.h"

#include "FileFormats/Video/DescriptorIO.h"
#include "FileFormats/Video/FDAVIO.h"
#include "FileFormats/Video/FFmpegUtils.h"
#include "FileFormats/Video/FrameFields.h"
#include "FileFormats/Video/FrameRotation.h"
#include "FileFormats/Video/FrameStitcher.h"
#include "FileFormats/Video/SourcePacketPolicy.h"
#include "FileFormats/Video/StreamData.h"
#include "FileFormats/Video/VideoCodecs.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"


#include <cerrno>
#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace PN {

namespace {

// The J formats have the same layout as the plain ones but imply full range. Mapping them lets
// ConvertFrame hand the scaler layout and range separately, and lets FrameRange recognise a J
// format by the fact that it changes here: YUVJ420P returns YUV420P, NV12 returns itself.
AVPixelFormat PlainFormat(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// The frame's colour range, read from its format when the frame leaves it open.
AVColorRange FrameRange(const AVFrame* frame)
{
    if (frame->color_range != AVCOL_RANGE_UNSPECIFIED)
        return frame->color_range;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    return PlainFormat(format) != format ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

// The demuxer's note of a changed configuration: the packet policy decides
// what configuration the output sees.
void RemoveNewExtradata(AVPacket* packet)
{
    int kept = 0;
    // Compacts the array in place. kept never runs ahead of i, so the surviving entries keep their
    // order: A, new extradata, B becomes A, B with a count of 2.
    for (int i = 0; i < packet->side_data_elems; ++i) {
        AVPacketSideData& entry = packet->side_data[i];
        if (entry.type == AV_PKT_DATA_NEW_EXTRADATA) {
            // The entry owns its data, so it is released before the slot is overwritten or dropped
            // from the count; otherwise the buffer would leak.
            av_freep(&entry.data);
            continue;
        }
        packet->side_data[kept++] = entry;
    }
    packet->side_data_elems = kept;
    if (kept == 0)
        av_freep(&packet->side_data);
}

const char* Flag(bool value)
{
    return value ? "1" : "0";
}

} // namespace

// The base class opens the source first, so CodecContext() is usable in the initialisers.
// sourceCodec_ must stay declared before settings_ in the class, because members are initialised
// in declaration order and ResolveVideoCodec reads it.
VideoExporter::VideoExporter(FDHandle source, const std::string& path, SoundDataPtr sound, bool edit,
                             const FormatSettings& settings, const MetaData& metadata,
                             std::vector<std::string> encoderOptions, int requestedWidth, int requestedHeight,
                             VideoWriteFunction write, bool bakeRotation, bool forceYUV420P, int outputFd)
    : VideoFrameExtractor(std::move(source)), sourceCodec_(VideoCodecFromCodecID(CodecContext()->codec_id)),
      settings_(ResolveVideoCodec(settings, sourceCodec_)), metadata_(metadata),
      encoderOptions_(std::move(encoderOptions)), requestedWidth_(requestedWidth), requestedHeight_(requestedHeight),
      bakeRotation_(bakeRotation), forceYUV420P_(forceYUV420P), edit_(edit), write_(std::move(write)),
      sound_(std::move(sound)), lastDts_(AV_NOPTS_VALUE)
{
    // A requested size of -1 means the caller asks for no particular size. Even a request equal to
    // the source's size leads to re-encoding, since the value is compared with -1 and not with the
    // source.
    reEncode_ = edit_ || bakeRotation_ || forceYUV420P_ || settings_.videoCodec != sourceCodec_ ||
                requestedWidth_ != -1 || requestedHeight_ != -1;
    // Without baking, rotation_ stays 0, which SendFrame takes as nothing to turn.
    if (bakeRotation_)
        rotation_ = DisplayRotationQuarterTurns(Stream());
    using Codec = FormatSettings::Codec;
    // Checked before OpenOutput, so an unsupported codec throws before the output is opened.
    if (sound_ && settings_.codec != Codec::none && settings_.codec != Codec::aac && settings_.codec != Codec::opus &&
        settings_.codec != Codec::vorbis)
        throw std::runtime_error("Audio codec not supported for video export.");
    OpenOutput(path, outputFd);
    extension_ = LowercaseExtension(path);
}

// Defined here because the header merely forward declares the classes held by unique_ptr, and
// destroying them needs their full definitions.
VideoExporter::~VideoExporter() = default;

double VideoExporter::OutputFrameRate() const
{
    return av_q2d(videoStream_->r_frame_rate);
}

// An empty progress function means nobody is asking to stop. A false answer becomes an exception,
// which unwinds out of the encoding loops instead of being passed back through their return
// values.
void VideoExporter::ReportProgress(const VideoExportProgress& progress, double fraction)
{
    if (progress && !progress(fraction))
        throw std::runtime_error("VideoExporter: interrupted");
}

void VideoExporter::ExportLoop(const VideoExportProgress& progress, const VideoTimeMap& timeMap,
                               std::string* warnings, double maxDuration, const VideoFrameMap& frameMap)
{
    WriteHeader();
    const AVCodecContext* decoder = CodecContext();
    // Governs copying inside the stitcher, where copied packets and encoder output share one
    // stream and so must agree in codec and size. An export that re-encodes nothing doesn't depend
    // on it: StepVideo copies packets whenever reEncode_ is false.
    const bool canCopy = settings_.videoCodec == sourceCodec_ && videoEncoder_ &&
                         encodedWidth_ == decoder->width && encodedHeight_ == decoder->height;
    if (edit_ && settings_.videoCodec == sourceCodec_ && videoEncoder_ && !canCopy) {
        const std::string sentence = "- The " + std::string(videoEncoder_->codec->name) +
                                     " encoder can't produce the original frame size (" +
                                     std::to_string(decoder->width) + "x" + std::to_string(decoder->height) +
                                     "), so the video was exported at " + std::to_string(encodedWidth_) + "x" +
                                     std::to_string(encodedHeight_) + ".";
        PN_LOG_WARN << "Can't copy video frames. Re-encoding whole video.\n" << sentence;
        if (warnings)
            *warnings = sentence;
    }

    bool variableRate = settings_.variableFrameRate;
    bool useStitcher = false;
    // With neither copying nor a variable rate the stitcher has nothing to offer, so the packet
    // scan is skipped and the frames are re-encoded at a constant rate.
    if (edit_ && (canCopy || variableRate)) {
        ScanPackets();
        std::string problems;
        StreamProblems(problems);
        if (!problems.empty()) {
            PN_LOG_WARN << "Can't use frame stitcher. Re-encoding whole video.\n" << problems;
            if (warnings)
                *warnings = problems + "\nYou may want to contact the tech support for more help.";
        } else if (!variableRate) {
            useStitcher = true;
        } else if (TimestampsReliable()) {
            // Stitching is chosen here even when canCopy is false, because the variable timing
            // itself needs the plan; the plan is told separately whether it may copy.
            useStitcher = true;
        } else {
            PN_LOG_WARN << "Variable frame rate requested, but the file's display order is reconstructed; exporting "
                           "at a constant rate.";
            // At a constant rate the stitcher is worth using just for copying, so the choice falls
            // back to canCopy.
            useStitcher = canCopy;
            variableRate = false;
        }
    }
    PN_LOG_INFO << "Exporting video" << ". editVideo_: " << Flag(edit_) << ", canCopy: " << Flag(canCopy)
                << ", useFrameStitcher: " << Flag(useStitcher) << ", variable FR: " << Flag(variableRate);

    if (useStitcher) {
        // The message names the condition that was expected to hold. A duration limit is honoured
        // in the soundless branch alone; here the length comes from the sound.
        if (maxDuration > 0)
            throw std::logic_error("maxDuration <= 0");
        if (!sound_)
            throw std::logic_error("the frame stitcher needs sound data");
        // Comes before the plan is built, so that the plan is made with the restriction already in
        // place.
        RestrictCopyableSets();
        const double fps = OutputFrameRate();
        // Rounds up so that a last, partly filled frame still covers the end of the sound: 441000
        // sample frames at 44100 Hz last 10 s, which at 30000/1001 fps is 299.7 and gives 300
        // video frames.
        const int frameCount =
            static_cast<int>(std::ceil(double(sound_->MaxFrameCount()) / sound_->FrameRate() * fps));
        StitchPlan plan(*this, frameCount, timeMap, fps, variableRate && !frameMap.empty(), frameMap, canCopy);
        int copied = 0, reEncoded = 0;
        plan.CountFrames(copied, reEncoded);
        PN_LOG_INFO << "Video frame stitcher: copying " << copied << " frame(s), re-encoding " << reEncoded << " ("
                    << copied + reEncoded << " total).";
        // The stitcher is a temporary that lives until the end of this statement, so its callbacks
        // can hold progress by reference. Through them it sends frames to the encoder, writes
        // copied packets and asks for sound up to a given frame.
        FrameStitcher(
            plan, videoStream_, [this](AVFrame* frame) { SendFrame(frame); },
            [this](AVPacket* packet, int parameterSet) { WritePacket(packet, parameterSet); },
            [this, &progress](int number) { AudioUpToFrame(number, progress); });
        // A negative time means no limit: this encodes the sound left after the last video frame
        // and flushes the audio encoder.
        EncodeAudioUntil(-1.0, progress);
    } else if (sound_) {
        if (maxDuration > 0)
            throw std::logic_error("maxDuration <= 0");
        const double total = double(sound_->MaxFrameCount());
        // The sound leads here. After one audio frame is sent, audioPts_ holds its start, and the
        // inner loop steps the video until it has caught up.
        if (EncodeAudioFrame()) {
            do {
                // The two streams count in different units, so the video time is rescaled first.
                // With bases 1/12800 and 1/48000, a video pts of 512 becomes 1920; against an
                // audio pts of 2048 one more frame is due, and at 1024, or 3840, the loop stops.
                // When the source runs out, the break leaves this loop alone and the sound goes
                // on.
                while (av_rescale_q(lastVideoPts_, videoStream_->time_base, audioStream_->time_base) < audioPts_)
                    if (!StepVideo(timeMap))
                        break;
                ReportProgress(progress, total > 0 ? double(audioPosition_) / total : 1.0);
            } while (EncodeAudioFrame());
        }
    } else {
        AVRational base = videoStream_->time_base;
        // The container's duration is in units of AV_TIME_BASE and is brought to the video
        // stream's base to be comparable with lastVideoPts_. It serves progress alone; a total
        // that isn't positive reports 0.
        const int64_t total = av_rescale_q(FormatContext()->duration, AVRational{1, AV_TIME_BASE}, base);
        // Zero stands for no limit. In a base of 1/12800, 2.5 s gives 32000.
        const int64_t limit = maxDuration > 0 ? static_cast<int64_t>(maxDuration * base.den / base.num) : 0;
        while (StepVideo(timeMap)) {
            const double fraction = lastVideoPts_ >= 1 && total > 0 ? double(lastVideoPts_) / double(total) : 0.0;
            // Tested after the step, so the frame or packet that reaches the limit has already
            // been handed on.
            if (limit && lastVideoPts_ >= limit)
                break;
            ReportProgress(progress, std::min(fraction, 1.0));
        }
    }

    if (reEncode_) {
        // A null frame tells the encoder that no more input follows, which makes it release the
        // pictures it still holds back. They must be written before the trailer.
        ThrowIfAVError("avcodec_send_frame", avcodec_send_frame(videoEncoder_, nullptr));
        ReceivePackets();
        ReopenVideoCodec();
    } else {
        // Packets come in decoding order, so the loop may have stopped at one whose display time
        // is later than that of packets still to come. After pts 0, 3 the packets 1 and 2 may
        // follow; they are fetched here, and a 6 after them ends the copying.
        CopyRemainingPackets(lastVideoPts_);
    }
    ThrowIfAVError("av_write_trailer", av_write_trailer(output_));
}

bool VideoExporter::StepVideo(const VideoTimeMap& timeMap)
{
    if (!reEncode_)
        return CopyNextPacket(AV_NOPTS_VALUE);
    const double fps = OutputFrameRate();
    if (edit_) {
        // Samples the middle of the output frame, away from the boundaries where rounding could
        // pick a neighbour: frame 10 at 25 fps asks for 0.42 s.
        const double t = timeMap((double(outputFrameCount_) + 0.5) / fps);
        // Past the source's end the last frame stays on screen: a failed
        // fetch may leave its frame emptied.
        AVFrameVal fetched;
        // When a condition fails, frame_ keeps its picture and is encoded again under a new pts.
        // Fetching into a separate frame is what preserves it.
        if (t >= 0 && !HasTime(t) && FrameAtTime(t, fetched) && fetched->width != 0)
            frame_ = std::move(fetched);
    } else if (!NextFrame(frame_)) {
        return false;
    }
    AVFrame* frame = frame_.Get();
    // The pts is computed from the output count, so source timing doesn't reach a re-encoded
    // frame: number 10 at 25 fps in a base of 1/12800 gets 5120. It must be set on repeats too,
    // because SendFrame rescales the pts in place.
    frame->pts = av_rescale_q(outputFrameCount_, av_inv_q(videoStream_->r_frame_rate), videoStream_->time_base);
    // Recorded before SendFrame, which changes frame->pts to the encoder's time base; the export
    // loop compares in the stream's.
    lastVideoPts_ = frame->pts;
    ClearPictureType(frame);
    SendFrame(frame);
    ++outputFrameCount_;
    return true;
}

// The next source packet into the output; with a limit, only when its pts is
// set and not beyond it. False at the end of the source or past the limit.
bool VideoExporter::CopyNextPacket(int64_t ptsLimit)
{
    AVPacketVal packet;
    int parameterSet = 0, display = 0, decode = 0;
    if (!NextPacket(packet.Get(), videoStream_, parameterSet, display, decode))
        return false;
    // The packet that fails this test has already been taken from the source and is dropped, so a
    // false result is meant to end the copying.
    if (ptsLimit != AV_NOPTS_VALUE && (packet->pts == AV_NOPTS_VALUE || packet->pts > ptsLimit))
        return false;
    if (ptsLimit == AV_NOPTS_VALUE)
        lastVideoPts_ = packet->pts;
    WritePacket(packet.Get(), parameterSet);
    return true;
}

void VideoExporter::CopyRemainingPackets(int64_t ptsLimit)
{
    // If the last copied packet had no pts, there is no bound to copy up to.
    if (ptsLimit == AV_NOPTS_VALUE)
        return;
    while (CopyNextPacket(ptsLimit)) {
    }
}

// Muxers refuse decoding times that do not increase; the packets of copied
// runs and of the encoder meet at the seams.
void VideoExporter::ForceIncreasingDts(AVPacket* packet)
{
    // With a last value of 1000, an incoming 1000 becomes 1001, and a following 1001 becomes 1002.
    // Packets without a decoding time pass unchanged and leave lastDts_ as it was.
    if (packet->dts != AV_NOPTS_VALUE && lastDts_ != AV_NOPTS_VALUE && packet->dts <= lastDts_)
        packet->dts = lastDts_ + 1;
    if (packet->dts != AV_NOPTS_VALUE)
        lastDts_ = packet->dts;
}

void VideoExporter::WritePacket(AVPacket* packet, int parameterSet)
{
    ForceIncreasingDts(packet);
    // Stripped before the policy runs, so that a configuration the policy may attach is not
    // removed again.
    RemoveNewExtradata(packet);
    policy_->SourcePacket(packet, parameterSet);
    packet->stream_index = videoStream_->index;
    const int written = av_interleaved_write_frame(output_, packet);
    // Done before the error check, so the caller's packet ends up empty whether or not the write
    // failed.
    av_packet_unref(packet);
    ThrowIfAVError("VideoExporter::WritePacket av_interleaved_write_frame", written);
}

// Sends one frame of sound and returns true, or flushes the encoder at the end of the sound and
// returns false. audioFinished_ makes later calls return at once, so the encoder isn't flushed
// twice.
bool VideoExporter::EncodeAudioFrame()
{
    if (audioFinished_)
        return false;
    AVFrameVal frame;
    const int read = FillAudioFrame(audioEncoder_, frame.Get(), sound_, audioPosition_, audioScratch_);
    if (read == 0) {
        ThrowIfAVError("avcodec_send_frame", avcodec_send_frame(audioEncoder_, nullptr));
        audioFinished_ = true;
        ReceiveAudioPackets();
        return false;
    }
    const int rate = static_cast<int>(sound_->FrameRate());
    // The pts comes from the position before it is advanced, counted in samples of the sound.
    // After reading 1024 samples at position 2048 the frame starts at 2048 and the next one at
    // 3072.
    const int64_t start = av_rescale_q(audioPosition_, AVRational{1, rate}, audioEncoder_->time_base);
    frame->pts = start;
    audioPosition_ += read;
    ThrowIfAVError("avcodec_send_frame", avcodec_send_frame(audioEncoder_, frame.Get()));
    ReceiveAudioPackets();
    // Holds the start of the frame just sent, not its end, and keeps its last value once the sound
    // is over.
    audioPts_ = av_rescale_q(start, audioEncoder_->time_base, audioStream_->time_base);
    return true;
}

bool VideoExporter::EncodeAudioUntil(double seconds, const VideoExportProgress& progress)
{
    if (!sound_)
        return false;
    const AVRational base = audioStream_->time_base;
    const int64_t limit = static_cast<int64_t>(seconds * base.den / base.num);
    const double total = double(sound_->MaxFrameCount());
    bool result = true;
    // Stops once a frame starting at or after the limit has been sent, so the sound runs slightly
    // ahead. For 0.5 s at 1/48000 the limit is 24000; with frames of 1024 the one at 23552 isn't
    // enough and the one at 24576 ends the loop. As audioPts_ begins at -1, even a limit of 0
    // sends a first frame.
    while (seconds < 0 || audioPts_ < limit) {
        result = EncodeAudioFrame();
        if (!result)
            break;
        ReportProgress(progress, total > 0 ? double(audioPosition_) / total : 1.0);
    }
    return result;
}

void VideoExporter::AudioUpToFrame(int number, const VideoExportProgress& progress)
{
    EncodeAudioUntil(double(number) / OutputFrameRate(), progress);
}

// The result is held by converted, so the returned pointer is valid just as long as the caller
// keeps that object.
AVFrame* VideoExporter::ConvertFrame(AVFrame* frame, AVFrameVal& converted)
{
    const AVColorRange sourceRange = FrameRange(frame);
    const bool fullSource = sourceRange == AVCOL_RANGE_JPEG;
    const bool fullTarget = videoEncoder_->color_range == AVCOL_RANGE_JPEG;
    // The scaler needs definite coefficients, so a frame that names no colour space is treated as
    // BT.470BG.
    const AVColorSpace space = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT470BG : frame->colorspace;
    // A source may switch to another size or format midway (a new parameter
    // set); a scaler reads frames at the size it was made for.
    if (scaler_ && (scalerWidth_ != frame->width || scalerHeight_ != frame->height ||
                    scalerFormat_ != frame->format || scalerRange_ != sourceRange || scalerColorSpace_ != space)) {
        outputCleanup_.FreeNow(scaler_);
        // Cleared at once, so that if building the replacement throws, no dangling pointer remains
        // and the next frame starts afresh.
        scaler_ = nullptr;
    }
    if (!scaler_) {
        SwsContext* scaler = sws_alloc_context();
        if (!scaler)
            throw AVError("sws_alloc_context", AVERROR(ENOMEM));
        av_opt_set_int(scaler, "srcw", frame->width, 0);
        av_opt_set_int(scaler, "srch", frame->height, 0);
        av_opt_set_int(scaler, "src_format", PlainFormat(static_cast<AVPixelFormat>(frame->format)), 0);
        av_opt_set_int(scaler, "dstw", encodedWidth_, 0);
        av_opt_set_int(scaler, "dsth", encodedHeight_, 0);
        av_opt_set_int(scaler, "dst_format", videoEncoder_->pix_fmt, 0);
        av_opt_set_int(scaler, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(scaler, "src_range", fullSource ? 1 : 0, 0);
        av_opt_set_int(scaler, "dst_range", fullTarget ? 1 : 0, 0);
        const int initialised = sws_init_context(scaler, nullptr, nullptr);
        if (initialised < 0) {
            // Not yet registered with outputCleanup_, so it has to be freed by hand before
            // throwing.
            sws_freeContext(scaler);
            throw AVError("sws_init_context", initialised);
        }
        const int* coefficients = sws_getCoefficients(space);
        // The same coefficients serve both sides, so the range may change but the colour matrix
        // doesn't. The last arguments are neutral: brightness 0, and contrast and saturation of
        // 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(scaler, coefficients, fullSource ? 1 : 0, coefficients, fullTarget ? 1 : 0, 0,
                                 1 << 16, 1 << 16);
        scaler_ = outputCleanup_.Add(scaler);
        scalerWidth_ = frame->width;
        scalerHeight_ = frame->height;
        scalerFormat_ = frame->format;
        scalerRange_ = sourceRange;
        scalerColorSpace_ = space;
    }
    AVFrame* out = converted.Get();
    out->color_primaries = videoEncoder_->color_primaries;
    out->color_trc = videoEncoder_->color_trc;
    out->colorspace = videoEncoder_->colorspace;
    out->color_range = videoEncoder_->color_range;
    // Size and format must be set before av_frame_get_buffer, which works out the planes from
    // them.
    out->width = encodedWidth_;
    out->height = encodedHeight_;
    out->format = videoEncoder_->pix_fmt;
    out->pts = frame->pts;
    ThrowIfAVError("av_frame_get_buffer", av_frame_get_buffer(out, 0));
    sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
    return out;
}

void VideoExporter::SendFrame(AVFrame* frame)
{
    if (!frame) {
        // After a null frame the encoder takes no further input, so it is drained and then
        // reopened to be ready for another run of frames.
        ThrowIfAVError("avcodec_send_frame", avcodec_send_frame(videoEncoder_, nullptr));
        ReceivePackets();
        ReopenVideoCodec();
        return;
    }
    // An emptied frame carries no picture, as when an edited export has not yet fetched its first
    // one; it is skipped.
    if (frame->width == 0)
        return;
    frame->pts = av_rescale_q(frame->pts, videoStream_->time_base, videoEncoder_->time_base);
    // An encoder that states no range accepts the frame's own; otherwise a mismatch alone is
    // enough to send the frame through the scaler.
    const bool sameRange =
        videoEncoder_->color_range == AVCOL_RANGE_UNSPECIFIED || FrameRange(frame) == videoEncoder_->color_range;
    // This frame and rotated live to the end of the function because picture may point to either
    // of them when it is sent.
    AVFrameVal converted;
    AVFrame* picture = frame;
    if (frame->width != encodedWidth_ || frame->height != encodedHeight_ || frame->format != videoEncoder_->pix_fmt ||
        !sameRange)
        picture = ConvertFrame(frame, converted);
    AVFrameVal rotated;
    if (rotation_ != 0) {
        // In 4:2:0 the chroma is halved equally in both directions, so a quarter turn keeps the
        // format; a turned 4:2:2 picture would need another one.
        if (picture->format != AV_PIX_FMT_YUV420P && picture->format != AV_PIX_FMT_YUVJ420P)
            throw std::runtime_error("VideoExporter::SendFrame: rotation baking requires yuv420p output.");
        AVFrame* turned = rotated.Get();
        // encodedWidth_ and encodedHeight_ are the size before turning, the encoder's own fields
        // the size after it: a 1920x1080 picture turned once goes to a 1080x1920 encoder.
        turned->width = videoEncoder_->width;
        turned->height = videoEncoder_->height;
        turned->format = picture->format;
        turned->color_primaries = picture->color_primaries;
        turned->color_trc = picture->color_trc;
        turned->colorspace = picture->colorspace;
        turned->color_range = picture->color_range;
        turned->pts = picture->pts;
        ThrowIfAVError("av_frame_get_buffer", av_frame_get_buffer(turned, 0));
        RotateFramePlanes(turned, picture, rotation_);
        picture = turned;
    }
    ThrowIfAVError("avcodec_send_frame", avcodec_send_frame(videoEncoder_, picture));
    // Draining after each frame is required: an encoder with a full output queue answers the next
    // send with EAGAIN, which would be thrown as an error.
    ReceivePackets();
}

void VideoExporter::ReceivePackets()
{
    for (;;) {
        AVPacketVal packet;
        const int result = avcodec_receive_packet(videoEncoder_, packet.Get());
        // EAGAIN means the encoder wants more input, AVERROR_EOF that a flush is complete; both
        // are normal ends.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        ThrowIfAVError("avcodec_receive_packet", result);
        policy_->EncodedPacket(packet.Get());
        packet->stream_index = videoStream_->index;
        // Must precede ForceIncreasingDts, since lastDts_ is kept in the stream's time base and
        // shared with copied packets.
        av_packet_rescale_ts(packet.Get(), videoEncoder_->time_base, videoStream_->time_base);
        ForceIncreasingDts(packet.Get());
        ThrowIfAVError("VideoExporter::ReceivePackets, av_interleaved_write_frame",
                       av_interleaved_write_frame(output_, packet.Get()));
    }
}

void VideoExporter::ReceiveAudioPackets()
{
    for (;;) {
        AVPacketVal packet;
        const int result = avcodec_receive_packet(audioEncoder_, packet.Get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        ThrowIfAVError("avcodec_receive_packet", result);
        // ForceIncreasingDts has no place here: lastDts_ follows the video stream, and the two
        // streams' decoding times are independent.
        packet->stream_index = audioStream_->index;
        av_packet_rescale_ts(packet.Get(), audioEncoder_->time_base, audioStream_->time_base);
        ThrowIfAVError("VideoExporter::ReceiveAudioPackets av_interleaved_write_frame",
                       av_interleaved_write_frame(output_, packet.Get()));
    }
}

} // namespace PN
