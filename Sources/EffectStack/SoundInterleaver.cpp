/*
 * Merges two sets of sample data into one output: frames inside an area's ranges come from data2,
 * the others from data1. data2 is read as one continuous run from trimHead on, dealt out to the
 * ranges in order. In replace mode a range covers data1's frames at the same positions; otherwise
 * it pushes them later and lengthens the output. The constructor fixes the frame counts and a
 * table of running range lengths, from which each read finds its place, so reads may start
 * anywhere.
 */
#include "EffectStack/SoundInterleaver.h"

#include "Utils/Assert.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace PN {
namespace {

const SoundDataPtr& Checked(const SoundDataPtr& data1, const SoundDataPtr& data2)
{
    if (!data1 || !data2)
        throw std::invalid_argument("SoundInterleaver needs both sample data.");
    return data1;
}

// Reads `count` frames of one channel from `from` on (from >= 0). Frames past
// the data's own end are silence, so that a range beyond the end of the data
// keeps its place; the result falls short only when the data delivers fewer
// frames than it holds.
int ReadPart(SoundData& data, int channel, float* out, SampleTime from, SampleTime count)
{
    if (count <= 0)
        return 0;
    const SampleTime frames = channel < data.ChannelCount() ? data.FrameCount(channel) : 0;
    // A start past the end makes the difference negative, hence the lower bound. With 100 frames
    // held, from 90 and count 30, 10 are read and 20 become silence.
    const SampleTime held = std::clamp<SampleTime>(frames - from, 0, count);
    const int got = held > 0 ? data.GetSamplesForChannel(channel, out, from, held) : 0;
    if (got < held)
        return got;
    std::fill(out + got, out + count, 0.0f);
    return static_cast<int>(count);
}

} // namespace

SoundInterleaver::SoundInterleaver(const SoundDataPtr& data1, const SoundDataPtr& data2, const MCEnsemble& area,
                                   bool replaceMode, SampleTime trimHead, bool fade)
    : SoundData(Checked(data1, data2)->FrameRate(), data1->ChannelCount(),
                ComputeFrameCounts(data1, data2, area, replaceMode, trimHead)),
      data1_(data1),
      data2_(data2),
      area_(area),
      replaceMode_(replaceMode),
      trimHead_(std::max<SampleTime>(trimHead, 0)),
      fade_(fade)
{
    PN_ASSERT(data1->FrameRate() == data2->FrameRate())
        .Value("data1->FrameRate()", data1->FrameRate())
        .Value("data2->FrameRate()", data2->FrameRate());
    PN_ASSERT(area.ChannelCount() == data1->ChannelCount())
        .Value("area.ChannelCount()", area.ChannelCount())
        .Value("data1->ChannelCount()", data1->ChannelCount());
    // Channels the area lacks have no ranges.
    area_.SetChannelCount(data1->ChannelCount());
    // Holds, per channel, the summed length of the ranges before each one: [100,200) and [300,350)
    // give 0 and 100.
    starts_.resize(static_cast<size_t>(area_.ChannelCount()));
    for (int c = 0; c < area_.ChannelCount(); ++c) {
        SampleTime before = 0;
        for (const Range& r : area_.Channel(c).Ranges()) {
            starts_[static_cast<size_t>(c)].push_back(before);
            before += r.Length();
        }
    }
}

SoundInterleaver::~SoundInterleaver() = default;

// Runs while the base class is being constructed, so it uses only its arguments and clamps
// trimHead itself. Inserting 300 processed frames with a trim of 50 into 1000 frames gives 1250;
// replacing lengthens a channel only when its area ends past data1.
std::vector<SampleTime> SoundInterleaver::ComputeFrameCounts(const SoundDataPtr& data1, const SoundDataPtr& data2,
                                                             const MCEnsemble& area, bool replaceMode,
                                                             SampleTime trimHead)
{
    Checked(data1, data2);
    PN_ASSERT(data1->ChannelCount() == data2->ChannelCount())
        .Value("data1->ChannelCount()", data1->ChannelCount())
        .Value("data2->ChannelCount()", data2->ChannelCount());
    std::vector<SampleTime> counts = data1->FrameCounts();
    for (int c = 0; c < static_cast<int>(counts.size()); ++c) {
        SampleTime& count = counts[static_cast<size_t>(c)];
        if (replaceMode) {
            if (c < area.ChannelCount() && !area.Channel(c).Empty())
                count = std::max(count, area.Channel(c).End());
        } else {
            const SampleTime processed = c < data2->ChannelCount() ? data2->FrameCount(c) : 0;
            count += std::max<SampleTime>(0, processed - std::max<SampleTime>(trimHead, 0));
        }
    }
    return counts;
}

// Alternates data1's gaps with data2's processed frames. The channel indexes the area and starts_
// unchecked, so it must be below the channel count, and pos must not be negative.
int SoundInterleaver::DoGetSamplesForChannel(int channel, float* out, SampleTime pos, SampleTime n)
{
    if (n <= 0)
        return 0;
    const auto& ranges = area_.Channel(channel).Ranges();
    if (ranges.empty())
        return ReadPart(*data1_, channel, out, pos, n);

    const SampleTime fadeLength = static_cast<SampleTime>(FrameRate() / 100);
    const std::vector<SampleTime>& starts = starts_[static_cast<size_t>(channel)];

    // Ranges that end at or before pos only move the timelines: skip them at once.
    const size_t first = static_cast<size_t>(
        std::upper_bound(ranges.begin(), ranges.end(), pos, [](SampleTime p, const Range& r) { return p < r.end; }) -
        ranges.begin());
    // How far data1's timeline lags the output's, and the processed frames
    // already passed on the concatenated timeline.
    SampleTime before = first < starts.size() ? starts[first] : starts.back() + ranges.back().Length();
    // Inserting at [100,200) and [300,350), a read at 320 starts with both values at 100 and takes
    // data2 from trimHead_ + 120; at 350 both are 150, so data1 goes on from its frame 200.
    SampleTime shift = replaceMode_ ? 0 : before;
    int written = 0;
    // Counts what a part delivered and moves past it; false when it fell short.
    auto take = [&](int got, SampleTime k) {
        // A short part still counts but ends the whole read, since going on would leave a hole in
        // the output.
        written += got;
        if (got < k)
            return false;
        pos += k;
        out += k;
        n -= k;
        return true;
    };

    for (size_t i = first; i < ranges.size(); ++i) {
        const SampleTime b = ranges[i].begin;
        const SampleTime e = ranges[i].end;
        if (pos < b) {
            const SampleTime k = std::min(b - pos, n);
            if (!take(ReadPart(*data1_, channel, out, pos - shift, k), k))
                return written;
        }
        if (n > 0 && pos < e) {
            const SampleTime k = std::min(e - pos, n);
            const int got = ReadPart(*data2_, channel, out, trimHead_ + before + (pos - b), k);
            // The fades need pos and out as they were for this part, so they come before take
            // moves them.
            if (fade_ && got > 0) {
                CrossFade(Fade::In, b, b + fadeLength, channel, out, got, pos, pos - shift);
                // An inserted range fades out into the data1 frames leading up to the join: for a
                // first range [1000,3000), output frame 2999 blends with data1 frame 999, and 3000
                // then plays frame 1000.
                const SampleTime leadUp = replaceMode_ ? 0 : e - b;
                CrossFade(Fade::Out, e - fadeLength, e, channel, out, got, pos, pos - shift - leadUp);
            }
            if (!take(got, k))
                return written;
        }
        if (!replaceMode_)
            shift += e - b;
        before += e - b;
        if (n == 0)
            return written;
    }
    return written + ReadPart(*data1_, channel, out, pos - shift, n);
}

void SoundInterleaver::CrossFade(Fade direction, SampleTime a, SampleTime z, int channel, float* buffer,
                                 SampleTime m, SampleTime p0, SampleTime dependencyFrame)
{
    // Only the overlap of the fade with this part is blended: a fade over [1000,1441) with p0 1200
    // and m 512 touches indexes 0 to 240.
    const SampleTime lo = std::max<SampleTime>(a - p0, 0);
    const SampleTime hi = std::min<SampleTime>(z - p0, m);
    if (lo >= hi)
        return;
    const SampleTime count = hi - lo;

    constexpr SampleTime kStackSamples = 1024;
    float stack[kStackSamples];
    std::vector<float> heap;
    float* dependency = stack;
    if (count > kStackSamples) {
        heap.resize(static_cast<size_t>(count));
        dependency = heap.data();
    }
    int got = 0;
    if (channel < data1_->ChannelCount())
        got = std::max(0, data1_->GetSamplesForChannel(channel, dependency, dependencyFrame + lo, count));
    // Missing dependency frames blend against silence.
    std::fill(dependency + got, dependency + count, 0.0f);

    // The added 1 keeps the weight off both 0 and 1: over 441 frames it runs from 1/442 to
    // 441/442, and the reverse for Out.
    const double span = static_cast<double>(z - a + 1);
    for (SampleTime i = lo; i < hi; ++i) {
        double w = static_cast<double>(p0 + i - a + 1) / span;
        if (direction == Fade::Out)
            w = 1.0 - w;
        buffer[i] = static_cast<float>(buffer[i] * w + dependency[i - lo] * (1.0 - w));
    }
}

} // namespace PN
