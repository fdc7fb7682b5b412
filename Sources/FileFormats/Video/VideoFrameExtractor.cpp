/*
 * Opens a movie from a file descriptor and gives decoded frames of its first real video stream, by
 * time, by frame number or simply the next one. Each request comes down to NextFrame, which pulls
 * frames from the decoder and feeds it packets until one comes out; Seek moves the file and resets
 * all that depends on the position. The time stamp and duration of the last decoded frame are the
 * shared cursor by which requests choose between decoding on and seeking. MPEG streams get their
 * seek position worked out separately. The parameter set tracker sees each video packet read and
 * is told of each seek.
 */
#include "FileFormats/Video/VideoFrameExtractor.h"

#include "FileFormats/Video/DescriptorIO.h"
#include "FileFormats/Video/FFmpegUtils.h"
#include "FileFormats/Video/FrameFields.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace PN {

VideoFrameExtractorBase::~VideoFrameExtractorBase() = default;

VideoFrameExtractor::VideoFrameExtractor(FDHandle fd)
    : currentFrameNumber_(AV_NOPTS_VALUE), currentPts_(AV_NOPTS_VALUE), currentDuration_(AV_NOPTS_VALUE),
      groupKeyPts_(AV_NOPTS_VALUE)
{
    OpenInputFile(std::move(fd));
}

VideoFrameExtractor::~VideoFrameExtractor()
{
    // The tracker was made from the format context and the stream, so it goes before the members
    // holding those are destroyed.
    tracker_.reset();
    decoded_.clear();
}

std::unique_ptr<VideoFrameExtractor> MakeVideoFrameExtractor(FDHandle fd)
{
    return std::make_unique<VideoFrameExtractor>(std::move(fd));
}

void VideoFrameExtractor::OpenInputFile(FDHandle fd)
{
    input_ = std::make_unique<FDAVIOReader>(std::move(fd));
    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        throw AVError("avformat_alloc_context", AVERROR(ENOMEM));
    // Setting pb before opening makes FFmpeg read through this context and leave it alone on
    // closing, so input_ has to live as long as format_ is in use.
    format->pb = input_->Context();
    // avformat_open_input frees the context itself when it fails.
    ThrowIfAVError("avformat_open_input", avformat_open_input(&format, "", nullptr, nullptr));
    format_ = cleanup_.Add(format);
    ThrowIfAVError("avformat_find_stream_info", avformat_find_stream_info(format_, nullptr));

    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* stream = format_->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        stream_ = stream;
        codec_ = cleanup_.Add(avcodec_alloc_context3(nullptr));
        if (!codec_)
            throw AVError("avcodec_alloc_context3", AVERROR(ENOMEM));
        ThrowIfAVError("avcodec_parameters_to_context", avcodec_parameters_to_context(codec_, stream->codecpar));
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder)
            throw std::runtime_error("avcodec_find_decoder: Couldn't find decoder");
        // Zero lets FFmpeg choose the number of threads. Frame threading delays output: several
        // packets may go in before the first frame comes out, which NextFrame's loop allows for.
        codec_->thread_count = 0;
        codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        codec_->pkt_timebase = stream->time_base;
        std::lock_guard<std::mutex> lock(FFmpegMutex());
        ThrowIfAVError("VideoFrameExtractor::OpenInputFile, avcodec_open2", avcodec_open2(codec_, decoder, nullptr));
        break;
    }
    if (!stream_)
        throw std::runtime_error("VideoFrameExtractor: Couldn't find video stream.");

    const char* name = format_->iformat->name;
    mpeg_ = std::string(name) == "mpegts" || std::string(name) == "mpeg";
    tracker_ = MakeParameterSetTracker(format_, stream_);
    if (tracker_->WantsFirstPacket())
        PrimeTracker();
}

// Reads one video packet only so that ReadVideoPacket shows it to the tracker, then goes back to
// the start. A failure is logged and not passed on, so the movie still opens.
void VideoFrameExtractor::PrimeTracker()
{
    try {
        Seek(0);
        AVPacketVal packet;
        int set = 0;
        ReadVideoPacket(packet.Get(), set);
        Seek(0);
    } catch (const std::exception& e) {
        PN_LOG_WARN << "VideoFrameExtractor: couldn't rewind: " << e.what();
    }
    // The seeks made here are not counted as seeks for a request.
    seekCount_ = 0;
}

// Returns false only at the end of the file; other read errors throw. Packets of other streams are
// dropped. The tracker's answer for the packet comes back in parameterSet, to be attached before
// decoding.
bool VideoFrameExtractor::ReadVideoPacket(AVPacket* packet, int& parameterSet)
{
    for (;;) {
        av_packet_unref(packet);
        const int result = av_read_frame(format_, packet);
        if (result == AVERROR_EOF)
            return false;
        ThrowIfAVError("av_read_frame", result);
        if (packet->stream_index != stream_->index)
            continue;
        parameterSet = tracker_->TrackPacket(packet);
        return true;
    }
}

int64_t VideoFrameExtractor::StartTime() const
{
    return stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
}

// The inverse of the frame rate is the length of one frame in seconds. At 25 frames per second and
// a time base of 1/600, 3 frames are 3 * 24 = 72 ticks.
int64_t VideoFrameExtractor::FrameOffset(int64_t frames) const
{
    return av_rescale_q(frames, av_inv_q(stream_->r_frame_rate), stream_->time_base);
}

int64_t VideoFrameExtractor::SecondsToTicks(double seconds) const
{
    // A stream without a start time starts at 0; adding "no time stamp" would
    // put every request before the first frame.
    return static_cast<int64_t>(seconds / av_q2d(stream_->time_base) + static_cast<double>(StartTime()));
}

void VideoFrameExtractor::SeekFile(int64_t target)
{
    ++seekCount_;
    // The target is also the upper bound, so the seek does not land after it. A negative target
    // lies below the lower bound 0 and fails here; if it is not after the start time, the rewind
    // below serves it.
    const int result = avformat_seek_file(format_, stream_->index, 0, target, target, AVSEEK_FLAG_BACKWARD);
    // Raw streams (Annex B H.264, for one) cannot seek, yet they can start
    // over: rewinding the bytes is the seek to their start.
    if (result < 0 && target <= StartTime() && avio_seek(format_->pb, 0, SEEK_SET) >= 0) {
        // Packets the demuxer had buffered belong to the old position and have to go.
        avformat_flush(format_);
        return;
    }
    ThrowIfAVError("avformat_seek_file", result);
}

// The cursor, the collected group and the decoder's buffers all describe the old position, so they
// are dropped together. Flushing also lets a decoder that was drained at the end take packets
// again. Callers that want groupKeyPts_ set must do it after this call.
void VideoFrameExtractor::Seek(int64_t pts)
{
    currentFrameNumber_ = currentPts_ = currentDuration_ = AV_NOPTS_VALUE;
    flushSent_ = false;
    decoded_.clear();
    groupKeyPts_ = AV_NOPTS_VALUE;
    avcodec_flush_buffers(codec_);
    if (mpeg_)
        pts = MpegSeekTarget(pts);
    SeekFile(pts);
    tracker_->OnSeek(pts);
}

// Finds the decode time stamp of the last key packet that is both decoded and shown no later than
// the target, or 0 to begin at the start of the file. It uses the packet table when there is one
// and otherwise reads packets, which moves the file: the caller still has to seek to the result.
int64_t VideoFrameExtractor::MpegSeekTarget(int64_t target)
{
    const int64_t start = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
    if (target <= start)
        return target < 0 ? target : 0;
    if (!keyDisplayPositions_.empty()) {
        const int position = PositionOf(target);
        // The entry before the upper bound is the last key at or before the position: with keys at
        // 0, 12 and 24, position 15 gives 12.
        auto key = std::upper_bound(keyDisplayPositions_.begin(), keyDisplayPositions_.end(), position);
        const int64_t keyPosition = key == keyDisplayPositions_.begin() ? keyDisplayPositions_.front() : *(key - 1);
        const VideoPacketRecord& record = packets_[static_cast<size_t>(keyPosition)];
        if (record.pts <= target && record.dts != AV_NOPTS_VALUE)
            return record.dts;
        return 0;
    }
    int64_t step = av_rescale_q(1, AVRational{1, 1}, stream_->time_base);
    const int64_t floor = std::max<int64_t>(start, 0);
    AVPacketVal packet;
    for (;;) {
        // The scan starts one second back and doubles the distance while no key packet is found.
        // For a target of 10 s in a stream starting at 0 it begins at 9, 8, 6, 2 and then 0 s,
        // where the search ends.
        const int64_t position = target - step > floor ? target - step : 0;
        SeekFile(position);
        tracker_->OnSeek(position);
        int64_t candidate = AV_NOPTS_VALUE;
        int set = 0;
        while (ReadVideoPacket(packet.Get(), set)) {
            if (packet->dts != AV_NOPTS_VALUE && packet->dts > target)
                break;
            // Later matches overwrite earlier ones, so the scan ends with the key packet closest
            // to the target.
            if ((packet->flags & AV_PKT_FLAG_KEY) && packet->dts != AV_NOPTS_VALUE && packet->dts <= target &&
                packet->pts != AV_NOPTS_VALUE && packet->pts <= target)
                candidate = packet->dts;
        }
        if (candidate != AV_NOPTS_VALUE)
            return candidate;
        if (position <= floor)
            return 0;
        step *= 2;
    }
}

// Returns false only when the file has ended and the decoder has been told so already.
bool VideoFrameExtractor::SendNextPacket()
{
    AVPacketVal packet;
    int set = 0;
    if (!ReadVideoPacket(packet.Get(), set)) {
        if (flushSent_)
            return false;
        // A null packet starts draining: the decoder then gives out the frames it still holds
        // back. It is sent once, and flushSent_ remembers that until the next seek.
        ThrowIfAVError("avcodec_send_packet", avcodec_send_packet(codec_, nullptr));
        flushSent_ = true;
        return true;
    }
    tracker_->AttachParameterSet(packet.Get(), set);
    const int result = avcodec_send_packet(codec_, packet.Get());
    packet.Set(nullptr);
    ThrowIfAVError("avcodec_send_packet", result);
    return true;
}

bool VideoFrameExtractor::NextFrame(AVFrameVal& frame)
{
    AVFrameVal kept(frame);
    for (;;) {
        const int result = avcodec_receive_frame(codec_, frame.Get());
        // The decoder wants more input before it can give a frame.
        if (result == AVERROR(EAGAIN)) {
            if (!SendNextPacket()) {
                frame = std::move(kept);
                return false;
            }
            continue;
        }
        if (result == AVERROR_EOF)
            return false;
        ThrowIfAVError("avcodec_receive_frame", result);
        break;
    }
    AVFrame* f = frame.Get();
    int64_t duration = FrameDuration(f);
    if (duration <= 0 || duration == AV_NOPTS_VALUE) {
        // AV_NOPTS_VALUE is negative, so the test for a positive duration also rejects an unset
        // one. Without a previous duration, one frame at the stream's rate is taken.
        duration = currentDuration_ > 0 ? currentDuration_ : FrameOffset(1);
        SetFrameDuration(f, duration);
    }
    // A frame without a time stamp follows on from the previous one: after a frame at 3000 lasting
    // 40 it gets 3040. Right after a seek there is no previous frame, and the packet's decode time
    // stamp stands in below.
    if (f->pts == AV_NOPTS_VALUE && currentPts_ != AV_NOPTS_VALUE)
        f->pts = currentPts_ + (currentDuration_ > 0 ? currentDuration_ : duration);
    if (f->pts == AV_NOPTS_VALUE)
        f->pts = f->pkt_dts;
    currentPts_ = f->pts;
    currentDuration_ = duration;
    return true;
}

// Gives the first frame decoded after the seek, which usually lies before the wanted time, so
// callers decode on from it. It can also lie after it, when the start of the stream or the seventh
// try is reached.
bool VideoFrameExtractor::SeekAndDecode(int64_t target, int64_t wanted, AVFrameVal& frame)
{
    // A key frame of an open group of pictures is shown after frames that
    // follow it in the file; a seek that lands on it cannot produce those
    // frames, so seek further back until the first frame is not too late.
    int64_t at = target;
    int64_t step = av_rescale_q(1, AVRational{1, 1}, stream_->time_base);
    for (int attempt = 0;; ++attempt) {
        Seek(at);
        if (!NextFrame(frame))
            return false;
        if (mpeg_ || currentPts_ <= wanted || at <= StartTime() || attempt == 6)
            return true;
        // Each step back is measured from the target, not from the last try: for 10 s the tries
        // are at 10, 9, 8, 6 and 2 s, then the start.
        at = std::max(target - step, StartTime());
        step *= 2;
    }
}

bool VideoFrameExtractor::FrameAtTime(double seconds, AVFrameVal& frame)
{
    const int64_t target = SecondsToTicks(seconds);
    const bool known = currentPts_ != AV_NOPTS_VALUE && currentDuration_ != AV_NOPTS_VALUE;
    const int64_t end = known ? currentPts_ + currentDuration_ : 0;
    // Up to 30 frame lengths ahead, decoding on replaces a seek: after a frame at 1000 lasting 40,
    // targets from 1040 to 2239 decode on and 2240 seeks. A time inside the current frame seeks
    // too, since the decoder has already passed it; HasTime lets a caller find that out first.
    if (!known || target < end || target >= end + 30 * currentDuration_) {
        if (!SeekAndDecode(target, target, frame))
            return false;
        if (currentPts_ + currentDuration_ > target)
            return true;
    }
    for (;;) {
        if (!NextFrame(frame))
            return false;
        if (currentPts_ != AV_NOPTS_VALUE && currentPts_ + currentDuration_ > target)
            return true;
    }
}

bool VideoFrameExtractor::HasTime(double seconds)
{
    if (currentPts_ == AV_NOPTS_VALUE || currentDuration_ == AV_NOPTS_VALUE)
        return false;
    const int64_t target = SecondsToTicks(seconds);
    return currentPts_ <= target && target < currentPts_ + currentDuration_;
}

// Without a packet table the number is turned into a time by the stream's frame rate. With one, it
// is looked up as an exact time stamp, and frames of the current group are kept so that stepping
// back within it needs no new decoding.
bool VideoFrameExtractor::FrameAtIndex(int number, AVFrameVal& frame)
{
    if (packets_.empty()) {
        const int64_t wanted = StartTime() + FrameOffset(number);
        // The number right after the last one needs only the next frame. Seek unsets
        // currentFrameNumber_, so it is set again once the frame is found.
        if (currentFrameNumber_ == AV_NOPTS_VALUE || number != currentFrameNumber_ + 1) {
            if (!SeekAndDecode(StartTime() + FrameOffset(std::max(number, 0)), wanted, frame))
                return false;
        } else if (!NextFrame(frame)) {
            return false;
        }
        while (currentPts_ < wanted)
            if (!NextFrame(frame))
                return false;
        currentFrameNumber_ = number;
        return true;
    }

    // Numbers outside the table give its first or last frame.
    const int d = std::clamp(number, 0, static_cast<int>(packets_.size()) - 1);
    // The map gives each table (decode) position its output position; a
    // display number is the output position, so look it up the other way.
    int position = d;
    if (displayOrder_.needed && !displayOrder_.map.empty()) {
        // With the map {0, 2, 1}, display number 2 is found at index 1, so table position 1 is
        // used.
        auto it = std::find(displayOrder_.map.begin(), displayOrder_.map.end(), d);
        if (it != displayOrder_.map.end())
            position = static_cast<int>(it - displayOrder_.map.begin());
    }
    const int64_t wanted = packets_[static_cast<size_t>(position)].pts;
    if (auto it = decoded_.find(wanted); it != decoded_.end()) {
        frame = it->second;
        currentFrameNumber_ = d;
        return true;
    }

    size_t ordinal = 0;
    if (!keyDisplayPositions_.empty()) {
        auto key = std::upper_bound(keyDisplayPositions_.begin(), keyDisplayPositions_.end(), position);
        ordinal = key == keyDisplayPositions_.begin() ? 0 : static_cast<size_t>(key - keyDisplayPositions_.begin() - 1);
    }
    const int64_t keyPts =
        keyDisplayPositions_.empty() ? packets_.front().pts : packets_[static_cast<size_t>(keyDisplayPositions_[ordinal])].pts;
    bool goOn = false;
    if (currentPts_ != AV_NOPTS_VALUE && currentPts_ < wanted && ordinal < keyDecodePositions_.size()) {
        const size_t decodePosition = static_cast<size_t>(keyDecodePositions_[ordinal]);
        // Decoding can go on without a seek when the cursor is already at or past the key frame of
        // the wanted group but still before the wanted frame.
        goOn = decodePosition < packets_.size() && currentPts_ >= packets_[decodePosition].pts;
    }
    // A group already being collected is not sought again either, as its earlier frames are in
    // decoded_.
    if (!goOn && keyPts != groupKeyPts_) {
        Seek(keyPts);
        groupKeyPts_ = keyPts;
    }

    AVFrameVal decodedFrame;
    while (NextFrame(decodedFrame)) {
        const AVFrame* f = decodedFrame.Get();
        if (IsKeyFrame(f) && (groupKeyPts_ == AV_NOPTS_VALUE || f->pts > groupKeyPts_)) {
            // Frames come out in display order, so a later key frame past the wanted time means
            // the wanted frame will not come. Stopping before the clear keeps the group for the
            // closest match below.
            if (!decoded_.empty() && wanted < f->pts)
                break;
            decoded_.clear();
            groupKeyPts_ = f->pts;
        }
        decoded_.insert_or_assign(f->pts, decodedFrame);
        if (f->pts == wanted)
            break;
    }
    if (auto it = decoded_.find(wanted); it != decoded_.end()) {
        frame = it->second;
        currentFrameNumber_ = d;
        return true;
    }
    if (decoded_.empty())
        return false;
    auto later = decoded_.lower_bound(wanted);
    auto chosen = later == decoded_.end() ? std::prev(later) : later;
    if (later != decoded_.begin() && later != decoded_.end()) {
        auto earlier = std::prev(later);
        // A tie goes to the earlier frame: between 100 and 140, a wanted 120 gives 100 and 125
        // gives 140.
        if (wanted - earlier->first <= later->first - wanted)
            chosen = earlier;
    }
    PN_LOG_WARN << "VideoFrameExtractor: no frame at pts " << wanted << ", using closest at " << chosen->first;
    frame = chosen->second;
    currentFrameNumber_ = d;
    return true;
}

} // namespace PN
