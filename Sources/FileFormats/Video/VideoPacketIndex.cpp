// The extractor's packet index: one scan of every video packet, the checks
// that copying relies on, and reading packets by display number.

#include "FileFormats/Video/FFmpegUtils.h"
#include "FileFormats/Video/VideoFrameExtractor.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace PN {

// Reads the whole video stream once to build a table of its packets, then answers questions about
// frame numbers, times and copyable stretches from that table. The scan must come first: it sorts
// the records by pts, so that a record's index is its display number, and keeps the key frames'
// positions in both reading and display order. A stream that fails the scan's checks leaves the
// tables empty and its problems as text, and the lookups then take their empty-table branches.
// Reading by frame number goes through Seek and ReadVideoPacket, so it moves the same input that
// frame decoding uses.
void VideoFrameExtractor::ScanPackets()
{
    if (videoPacketCount_ != 0)
        return;
    Seek(0);
    packets_.clear();
    keyDecodePositions_.clear();
    keyDisplayPositions_.clear();
    videoPacketCount_ = 0;
    if (stream_->start_time != 0)
        std::cout << "Stream doesn't start at 0" << std::endl;

    std::vector<AVPacketVal> firstKeys;
    bool startsWithKey = true, keysInOrder = true, allHavePts = true, keysHavePts = true, ptsIsDts = true;
    int64_t maximum = 0;
    AVPacketVal packet;
    int set = 0;
    while (ReadVideoPacket(packet.Get(), set)) {
        ++videoPacketCount_;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (key) {
            keyDecodePositions_.push_back(static_cast<int64_t>(packets_.size()));
            // Grown to the tracker's count before indexing, because a set may turn up with this
            // very packet. A null slot means that no key frame has been seen with that set yet.
            while (firstKeys.size() < static_cast<size_t>(tracker_->Count()))
                firstKeys.emplace_back(nullptr);
            AVPacketVal& slot = firstKeys[static_cast<size_t>(set)];
            if (!slot.Get()) {
                slot.Set(av_packet_clone(packet.Get()));
                if (!slot.Get())
                    throw AVError("av_packet_clone", AVERROR(ENOMEM));
            }
        }
        // Appended in reading order, so the size taken above for a key frame is its decode
        // position. That holds only until the sort below.
        packets_.push_back({packet->pts, packet->dts, key, set});
        if (videoPacketCount_ == 1 && !key) {
            std::cout << "first packet is not a keyframe" << std::endl;
            startsWithKey = false;
        }
        // The first packet is exempt because a pts of 0 would equal the starting maximum. After
        // that a key frame must be later than all before it: with pts 0, 3000, 1000 read, a key
        // frame at 2000 fails, since the frame at 3000 was decoded ahead of it.
        if (videoPacketCount_ > 1 && key && packet->pts != AV_NOPTS_VALUE && packet->pts <= maximum) {
            std::cout << "a keyframe has a pts smaller than a previous frame: " << packet->pts << " <= " << maximum
                      << std::endl;
            keysInOrder = false;
        }
        if (packet->pts != AV_NOPTS_VALUE && packet->pts > maximum)
            maximum = packet->pts;
        if (packet->pts == AV_NOPTS_VALUE) {
            allHavePts = false;
            if (key)
                keysHavePts = false;
        }
        if (packet->pts != packet->dts)
            ptsIsDts = false;
    }

    // Set 0 is the reference for size and pixel format. If its own probe fails, ok0 stays false
    // and all the other sets are marked unusable; if no key frame came with set 0, nothing is
    // compared and the tracker's marks stay as they were.
    if (tracker_->Count() > 1 && !firstKeys.empty() && firstKeys[0].Get()) {
        int width0 = 0, height0 = 0, format0 = -1;
        const bool ok0 = ProbeParameterSets(firstKeys[0].Get(), 0, width0, height0, format0);
        for (int i = 1; i < tracker_->Count(); ++i) {
            int width = 0, height = 0, format = -1;
            const bool has = static_cast<size_t>(i) < firstKeys.size() && firstKeys[static_cast<size_t>(i)].Get();
            const bool matches = ok0 && has && ProbeParameterSets(firstKeys[static_cast<size_t>(i)].Get(), i, width, height, format) &&
                                 width == width0 && height == height0 && format == format0;
            tracker_->SetUsable(i, matches);
            if (!matches)
                PN_LOG_INFO << "Video parameter sets " << i << " don't match the stream's frame format.";
        }
    }

    std::sort(packets_.begin(), packets_.end(),
              [](const VideoPacketRecord& a, const VideoPacketRecord& b) { return a.pts < b.pts; });
    Seek(0);

    problems_.clear();
    if (!startsWithKey)
        problems_ += "- Video stream doesn't start with a key frame.\n";
    if (!keysHavePts)
        problems_ += "- All the key frames don't have a time stamp.\n";
    else if (!allHavePts)
        problems_ += "- All the frames don't have a time stamp.\n";
    if (!keysInOrder)
        problems_ += "- Some video frames are reordered before key frames.\n";
    // The tables are emptied but videoPacketCount_ is kept, so the scan isn't repeated and
    // FrameCount still answers. pop_back drops the last line break.
    if (!problems_.empty()) {
        problems_.pop_back();
        packets_.clear();
        keyDecodePositions_.clear();
        keyDisplayPositions_.clear();
    } else {
        for (size_t i = 0; i < packets_.size(); ++i)
            if (packets_[i].key)
                keyDisplayPositions_.push_back(static_cast<int64_t>(i));
    }
    // Equal pts and dts on every packet, from a decoder that holds frames back for reordering,
    // mean that the stamps follow decoding order. The table's index is then a decode position, and
    // the display number needs the map.
    displayOrder_.needed = ptsIsDts && codec_->has_b_frames > 0 && problems_.empty();
    displayOrder_.reorderDelay = codec_->has_b_frames;
}

// Decodes a single key frame in a decoder of its own, configured with one parameter set, and
// reports the picture's size and format. The extractor's own decoder is untouched, and every
// failure, exceptions included, comes back as false, which ScanPackets takes as no match.
bool VideoFrameExtractor::ProbeParameterSets(const AVPacket* packet, int index, int& width, int& height, int& format)
{
    try {
        const AVCodec* decoder = avcodec_find_decoder(stream_->codecpar->codec_id);
        if (!decoder)
            return false;
        AVCleanup local;
        AVCodecContext* context = local.Add(avcodec_alloc_context3(nullptr));
        AVFrame* frame = local.Add(av_frame_alloc());
        if (!context || !frame)
            return false;
        if (avcodec_parameters_to_context(context, stream_->codecpar) < 0)
            return false;
        // The stream's own extradata was just copied in and would be decoded with instead of the
        // set under test. The context owns this buffer, so the replacement comes from FFmpeg's
        // allocator, with the zeroed padding that its bit readers may run into.
        av_freep(&context->extradata);
        context->extradata_size = 0;
        const ParameterSetBytes& set = tracker_->ParameterSet(index);
        if (!set.empty()) {
            context->extradata = static_cast<uint8_t*>(av_mallocz(set.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!context->extradata)
                return false;
            std::memcpy(context->extradata, set.data(), set.size());
            context->extradata_size = static_cast<int>(set.size());
        }
        context->thread_count = 1;
        {
            std::lock_guard<std::mutex> lock(FFmpegMutex());
            if (avcodec_open2(context, decoder, nullptr) < 0)
                return false;
        }
        AVPacket* copy = local.Add(av_packet_clone(packet));
        if (!copy)
            return false;
        // The packet's own configuration is the one probed, not a side-data change.
        av_packet_free_side_data(copy);
        // The null packet starts draining. Without it a decoder that delays its output would ask
        // for more input instead of giving out the only frame.
        if (avcodec_send_packet(context, copy) < 0 || avcodec_send_packet(context, nullptr) < 0)
            return false;
        if (avcodec_receive_frame(context, frame) < 0)
            return false;
        width = frame->width;
        height = frame->height;
        format = frame->format;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// True means that no problems were found. The text is replaced in either case.
bool VideoFrameExtractor::StreamProblems(std::string& text) const
{
    text = problems_;
    return problems_.empty();
}

std::vector<double> VideoFrameExtractor::FrameTimes() const
{
    std::vector<double> times;
    times.reserve(packets_.size());
    // Times count from the first frame shown, not from tick 0: at 1/90000, pts 3003 and 6006 give
    // 0 and about 0.033. With no records the loop doesn't run, so front() isn't reached.
    for (const VideoPacketRecord& record : packets_)
        times.push_back(static_cast<double>(record.pts - packets_.front().pts) * av_q2d(stream_->time_base));
    return times;
}

// The last record whose pts is not after the given one: among 0, 1000 and 2000, 1500 gives 1. A
// value before the first record gives 0, and so does an empty table, so callers that index with
// the result check for that first.
int VideoFrameExtractor::PositionOf(int64_t pts) const
{
    auto after = std::upper_bound(packets_.begin(), packets_.end(), pts,
                                  [](int64_t t, const VideoPacketRecord& record) { return t < record.pts; });
    return after == packets_.begin() ? 0 : static_cast<int>(after - packets_.begin() - 1);
}

int VideoFrameExtractor::FrameIndexAtTime(double seconds) const
{
    // Without a table the nominal frame rate has to do: 1.5 s at 25 frames per second gives 37.
    if (packets_.empty())
        return static_cast<int>(std::floor(seconds * av_q2d(stream_->r_frame_rate)));
    const int64_t ticks = static_cast<int64_t>(seconds * stream_->time_base.den / stream_->time_base.num +
                                               static_cast<double>(StartTime()));
    return PositionOf(ticks);
}

void VideoFrameExtractor::PacketFrameNumbers(const AVPacket* packet, int& display, int& decode) const
{
    if (packets_.empty()) {
        display = decode = -1;
        return;
    }
    // Both stamps are looked up in the pts-sorted table, so a dts before the first pts counts as
    // position 0.
    if (!displayOrder_.needed) {
        display = PositionOf(packet->pts);
        decode = PositionOf(packet->dts);
        return;
    }
    // Here pts gives the decode position and the map turns it into the display number. Until
    // BuildDisplayOrderMap has run, both numbers are the same.
    decode = PositionOf(packet->pts);
    const int m = displayOrder_.built ? displayOrder_.map[static_cast<size_t>(decode)] : decode;
    display = PositionOf(packets_[static_cast<size_t>(m)].pts);
}

void VideoFrameExtractor::FinishPacket(AVPacket* packet, const AVStream* output, int parameterSet, int& setOut,
                                       int& display, int& decode)
{
    setOut = parameterSet;
    // The numbers are taken first, while the stamps are still in the stream's ticks like the
    // table; the shift and the rescaling below would spoil the lookup. With a start of 900, pts
    // 3900 at 1/90000 becomes 3000, then 20 at 1/600.
    PacketFrameNumbers(packet, display, decode);
    packet->stream_index = output->index;
    const int64_t start = StartTime();
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= start;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= start;
    av_packet_rescale_ts(packet, stream_->time_base, output->time_base);
}

bool VideoFrameExtractor::NextPacket(AVPacket* packet, const AVStream* output, int& parameterSet, int& display,
                                     int& decode)
{
    int set = 0;
    if (!ReadVideoPacket(packet, set))
        return false;
    FinishPacket(packet, output, set, parameterSet, display, decode);
    return true;
}

// Returns true or throws, never false. The number is clamped to the table, and packets before the
// wanted pts, or without one, are read past. The first packet with a later pts ends the search,
// even if the wanted one would follow it in decoding order.
bool VideoFrameExtractor::ReadPacketAtFrame(int number, AVPacket* packet, const AVStream* output, int& parameterSet,
                                            int& display, int& decode)
{
    if (packets_.empty())
        throw std::runtime_error("VideoFrameExtractor, Couldn't find the correct packet.");
    const int n = std::clamp(number, 0, static_cast<int>(packets_.size()) - 1);
    const int64_t target = packets_[static_cast<size_t>(n)].pts;
    Seek(target);
    int set = 0;
    while (ReadVideoPacket(packet, set)) {
        if (packet->pts == AV_NOPTS_VALUE || packet->pts < target)
            continue;
        if (packet->pts == target) {
            FinishPacket(packet, output, set, parameterSet, display, decode);
            return true;
        }
        break;
    }
    // The caller's packet still holds the last one read, so its data is released before throwing.
    av_packet_unref(packet);
    throw std::runtime_error("VideoFrameExtractor, Couldn't find the correct packet.");
}

// Finds, for display numbers a to b, a run that can be copied without re-encoding: from the first
// usable key frame at or after a up to, not including, a later key frame. With key frames at 0,
// 12, 24 and 36 and no reordering, a = 5 and b = 30 give 12 to 24.
bool VideoFrameExtractor::CopyableRun(int a, int b, int& start, int& end) const
{
    auto key = std::lower_bound(keyDisplayPositions_.begin(), keyDisplayPositions_.end(), static_cast<int64_t>(a));
    auto usable = [this](int64_t position) {
        return tracker_->IsUsable(packets_[static_cast<size_t>(position)].parameterSet);
    };
    while (key != keyDisplayPositions_.end() && !usable(*key))
        ++key;
    if (key == keyDisplayPositions_.end() || *key >= b)
        return false;
    const int first = static_cast<int>(*key);
    bool stopped = false;
    bool haveCandidate = false;
    int candidate = 0;
    for (auto next = key + 1; next != keyDisplayPositions_.end(); ++next) {
        // The same ordinal names the same key frame in both lists, because the scan accepts only
        // streams whose key frames keep their order.
        const size_t ordinal = static_cast<size_t>(next - keyDisplayPositions_.begin());
        if (ordinal < keyDecodePositions_.size() && keyDecodePositions_[ordinal] > b)
            break;
        candidate = static_cast<int>(*next);
        haveCandidate = true;
        // A key frame with an unusable parameter set ends the run; being the exclusive end, it
        // isn't copied itself.
        if (!usable(*next)) {
            stopped = true;
            break;
        }
    }
    // Only a run that reaches the end of the stream may do without a closing key frame.
    if (!stopped && b >= FrameCount()) {
        start = first;
        end = FrameCount();
        return true;
    }
    if (!haveCandidate)
        return false;
    start = first;
    end = candidate;
    return true;
}

// Decodes the whole stream to learn the real output order. If packets stamped 0, 1, 2 come out as
// 0, 2, 1, the map becomes 0, 2, 1: the packet at position 1 is shown third. Positions that yield
// no frame keep 0.
void VideoFrameExtractor::BuildDisplayOrderMap()
{
    if (!displayOrder_.needed)
        return;
    Seek(0);
    std::vector<int64_t> output;
    AVFrameVal frame;
    AVPacketVal packet;
    for (;;) {
        const int result = avcodec_receive_frame(codec_, frame.Get());
        if (result == AVERROR_EOF)
            break;
        if (result == AVERROR(EAGAIN)) {
            int set = 0;
            bool read;
            try {
                read = ReadVideoPacket(packet.Get(), set);
            } catch (const AVError& e) {
                throw AVError("BuildDisplayOrderMap read", e.Code());
            }
            if (read) {
                tracker_->AttachParameterSet(packet.Get(), set);
                avcodec_send_packet(codec_, packet.Get());
            } else {
                // At the end of input the null packet makes the decoder give out the frames it
                // still holds, after which it reports the end and the loop stops.
                avcodec_send_packet(codec_, nullptr);
            }
            continue;
        }
        ThrowIfAVError("BuildDisplayOrderMap receive", result);
        output.push_back(frame->pts);
        av_frame_unref(frame.Get());
    }
    if (!displayOrder_.built) {
        displayOrder_.built = true;
        displayOrder_.map.assign(packets_.size(), 0);
        for (size_t j = 0; j < output.size(); ++j) {
            const int position = PositionOf(output[j]);
            if (static_cast<size_t>(position) < displayOrder_.map.size())
                displayOrder_.map[static_cast<size_t>(position)] = static_cast<int>(j);
        }
    }
    // The decoder is drained by now, so decoding is put back at the start for whoever reads next.
    Seek(0);
}

} // namespace PN
