/*
 * Maps an edited output timeline onto source frames, then writes it by passing compressed packets
 * through where the extractor reports a copyable run and decoding frames elsewhere. The plan's
 * constructor gathers runs of consecutive source frames and AddRun splits each one into segments;
 * FrameStitcher later walks those segments in order and hands the results to the caller's sinks.
 * Both stages share the plan's extractor, whose display-order map is built before the first
 * segment is written. Time stamps come from a segment's own times when a frame map is used,
 * otherwise from its outputStart.
 */
#include "FileFormats/Video/FrameStitcher.h"

#include "FileFormats/Video/FFmpegValues.h"
#include "FileFormats/Video/FrameFields.h"
#include "FileFormats/Video/VideoFrameExtractor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace PN {

StitchPlan::StitchPlan(VideoFrameExtractor& source, int outputFrameCount, const VideoTimeMap& timeMap,
                       double frameRate, bool useMap, const VideoFrameMap& frameMap, bool copy)
    : extractor(source), useFrameMap(useMap && !frameMap.empty()), canCopy(copy), fps(frameRate)
{
    int outputCount = 0;
    if (useFrameMap) {
        std::vector<std::pair<int, double>> pairs = frameMap(extractor.FrameTimes());
        // Sorting by source frame puts neighbours side by side. A frame listed twice ends the run,
        // so frames 4, 5, 5, 6 become the runs 4–5 and 5–6.
        std::sort(pairs.begin(), pairs.end());
        for (size_t i = 0; i < pairs.size();) {
            size_t j = i + 1;
            while (j < pairs.size() && pairs[j].first == pairs[j - 1].first + 1)
                ++j;
            std::vector<double> times;
            for (size_t k = i; k < j; ++k)
                times.push_back(pairs[k].second);
            AddRun(pairs[i].first, pairs[j - 1].first + 1, outputCount, times);
            i = j;
        }
        return;
    }
    std::vector<std::pair<int, int>> runs;
    // Stays at 0 for a source without frames, so the upper limit on the index is never negative.
    const int last = std::max(extractor.FrameCount() - 1, 0);
    int b = 0;
    for (int i = 0; i < outputFrameCount; ++i) {
        // Samples the middle of each output frame, away from the boundaries where rounding could
        // pick a neighbour: at 25 fps, frame 0 asks for 0.02 s.
        const double t = timeMap((double(i) + 0.5) / fps);
        // A negative mapped time leaves b alone, which repeats the previous source frame, or frame
        // 0 at the very start.
        if (t >= 0)
            b = std::min(extractor.FrameIndexAtTime(t), last);
        // The end is exclusive, so a run grows only when b is the frame right after it. Source
        // frames 3, 4, 4, 5 give [3, 5) and [4, 6).
        if (!runs.empty() && runs.back().second == b)
            ++runs.back().second;
        else
            runs.push_back({b, b + 1});
    }
    for (const auto& [first, end] : runs)
        AddRun(first, end, outputCount, {});
}

void StitchPlan::AddRun(int first, int end, int& s, const std::vector<double>& times)
{
    // `first` advances in the loop below while `times` stays indexed from the start of the run, so
    // the original value is kept for the offsets.
    const int runFirst = first;
    auto add = [&](int from, int to, bool reEncode) {
        StitchSegment segment{s, from, to, reEncode, {}};
        if (!times.empty())
            segment.times.assign(times.begin() + (from - runFirst), times.begin() + (to - runFirst));
        segments.push_back(std::move(segment));
        s += to - from;
    };
    while (canCopy && first < end) {
        int a = 0, z = 0;
        // Each pass re-encodes up to the copyable part, copies it and goes on behind it. For a run
        // [10, 50) with [24, 48) copyable, frames 10–23 are re-encoded, 24–47 copied, and the
        // search resumes at 48.
        if (!extractor.CopyableRun(first, end, a, z))
            break;
        // A run reaching past the segment (to the source's end) is cut at the segment's end.
        z = std::min(z, end);
        if (first < a)
            add(first, a, true);
        if (a < z)
            add(a, z, false);
        // Without progress the loop would ask the same question forever; the remaining frames are
        // re-encoded below.
        if (z <= first)
            break;
        first = z;
    }
    if (first < end)
        add(first, end, true);
}

void StitchPlan::CountFrames(int& copied, int& reEncoded) const
{
    copied = reEncoded = 0;
    for (const StitchSegment& segment : segments)
        (segment.reEncode ? reEncoded : copied) += segment.sourceEnd - segment.sourceFirst;
}

namespace {

int64_t TimeToTicks(double seconds, AVRational base)
{
    // Adding a half before the truncating cast rounds non-negative times to the nearest tick:
    // 0.0417 s at 1/1000 becomes 42.
    return static_cast<int64_t>(seconds * base.den / base.num + 0.5);
}

void ReEncodeSegment(StitchPlan& plan, const StitchSegment& segment, const AVStream* output,
                     const StitchFrameSink& frames, const StitchProgress& progress)
{
    const AVRational frameTime = av_inv_q(output->r_frame_rate);
    for (int n = segment.sourceFirst; n < segment.sourceEnd; ++n) {
        AVFrameVal frame;
        if (!plan.extractor.FrameAtIndex(n, frame))
            throw std::runtime_error("FrameStitcher: Couldn't receive frame.");
        AVFrame* f = frame.Get();
        ClearPictureType(f);
        int index;
        if (plan.useFrameMap) {
            const double t = segment.times[static_cast<size_t>(n - segment.sourceFirst)];
            f->pts = TimeToTicks(t, output->time_base);
            index = static_cast<int>(t * plan.fps);
        } else {
            const int o = segment.outputStart + (n - segment.sourceFirst);
            f->pts = av_rescale_q(o, frameTime, output->time_base);
            index = o;
        }
        frames(f);
        progress(index);
    }
}

void CopySegment(StitchPlan& plan, const StitchSegment& segment, const AVStream* output,
                 const StitchPacketSink& packets, const StitchProgress& progress)
{
    VideoFrameExtractor& extractor = plan.extractor;
    const AVRational frameTime = av_inv_q(output->r_frame_rate);
    AVPacketVal packet;
    int set = 0, p = 0, d = 0;
    if (!extractor.ReadPacketAtFrame(segment.sourceFirst, packet.Get(), output, set, p, d))
        throw std::runtime_error("FrameStitcher: Couldn't get packet.");
    // One below the segment's first index, so that the first frame already counts as an advance.
    int lastProgress =
        (plan.useFrameMap ? static_cast<int>(segment.times[0] * plan.fps) : segment.outputStart) - 1;
    bool first = true;
    for (;;) {
        // p is compared in display order, and the first packet at or past the end finishes the
        // segment.
        if (p >= segment.sourceEnd)
            return;
        if (p >= segment.sourceFirst) {
            // The first packet written must be decodable alone, since the pictures it would
            // otherwise refer to are not in this segment.
            if (first && !(packet->flags & AV_PKT_FLAG_KEY))
                throw std::runtime_error("FrameStitcher: Packet is not key.");
            first = false;
            int index;
            if (plan.useFrameMap) {
                const double t = segment.times[static_cast<size_t>(p - segment.sourceFirst)];
                // Decode order can reach outside the segment, where `times` has no entry, so d is
                // held to the segment's frames.
                const int decode = std::clamp(d, segment.sourceFirst, segment.sourceEnd - 1);
                packet->pts = TimeToTicks(t, output->time_base);
                packet->dts =
                    TimeToTicks(segment.times[static_cast<size_t>(decode - segment.sourceFirst)], output->time_base);
                index = static_cast<int>(t * plan.fps);
            } else {
                packet->pts = av_rescale_q(p - segment.sourceFirst + segment.outputStart, frameTime, output->time_base);
                // The reorder delay moves decode times ahead of display times. With sourceFirst
                // 100, outputStart 40, p 103, d 101 and a delay of 2, the packet is shown at frame
                // 43 and decoded at frame 39.
                packet->dts = av_rescale_q(d + segment.outputStart - segment.sourceFirst - extractor.ReorderDelay(),
                                           frameTime, output->time_base);
                index = p - segment.sourceFirst + segment.outputStart;
            }
            packets(packet.Get(), set);
            // Packets arrive in decode order, so indexes can fall back. For 0, 3, 1, 2 only 0 and
            // 3 are reported.
            if (index > lastProgress) {
                progress(index);
                lastProgress = index;
            }
        }
        if (!extractor.NextPacket(packet.Get(), output, set, p, d))
            return;
    }
}

} // namespace

void FrameStitcher(StitchPlan& plan, const AVStream* output, const StitchFrameSink& frames,
                   const StitchPacketSink& packets, const StitchProgress& progress)
{
    plan.extractor.BuildDisplayOrderMap();
    const auto& segments = plan.segments;
    for (size_t i = 0; i < segments.size(); ++i) {
        const StitchSegment& segment = segments[i];
        if (segment.reEncode) {
            ReEncodeSegment(plan, segment, output, frames, progress);
            // Neighbouring re-encode segments run on without a flush; the null goes out only
            // before a copy segment or at the end, so that delayed frames are written ahead of
            // what follows.
            if (i + 1 == segments.size() || !segments[i + 1].reEncode)
                frames(nullptr);
        } else {
            CopySegment(plan, segment, output, packets, progress);
        }
    }
}

} // namespace PN
