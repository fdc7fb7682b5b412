/*
 * Produces the samples of silence: one class writes zeros for whatever is asked, the other reads
 * its source and then overwrites the selected ranges with zeros. Both hand frame rate, channel
 * count and frame counts to the base class, so the second keeps the shape of its source.
 */
#include "Effects/SilenceData.h"

#include <algorithm>
#include <stdexcept>

namespace PN {

SilenceData::SilenceData(double frameRate, const std::vector<SampleTime>& frameCounts)
    : SoundData(frameRate, static_cast<int>(frameCounts.size()), frameCounts)
{
}

SilenceData::~SilenceData() = default;

int SilenceData::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    (void)first;
    std::fill_n(interleaved, static_cast<size_t>(count) * static_cast<size_t>(ChannelCount()), 0.0f);
    return static_cast<int>(count);
}

int SilenceData::DoGetSamplesForChannel(int, float* out, SampleTime, SampleTime count)
{
    std::fill_n(out, static_cast<size_t>(count), 0.0f);
    return static_cast<int>(count);
}

namespace {

const SoundDataPtr& CheckedSilenceSource(const SoundDataPtr& source)
{
    if (!source)
        throw std::invalid_argument("Silencing ranges needs sample data.");
    return source;
}

} // namespace

// The base is initialised before the members, so the shape is read from source before source is
// moved into source_.
SilenceSelData::SilenceSelData(SoundDataPtr source, MCEnsemble selection)
    : SoundData(CheckedSilenceSource(source)->FrameRate(), source->ChannelCount(), source->FrameCounts()),
      source_(std::move(source)), sel_(std::move(selection))
{
}

SilenceSelData::~SilenceSelData() = default;

int SilenceSelData::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    // Read first, zero afterwards: in the other order the source's samples would overwrite the
    // zeros.
    const int n = source_->GetSamplesForChannel(channel, out, first, count);
    if (channel >= sel_.ChannelCount())
        return n;
    const std::vector<Range>& ranges = sel_.Channel(channel).Ranges();
    const SampleTime last = first + count;
    // The first range that ends after `first`; ranges are sorted and disjoint.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), first,
                               [](SampleTime pos, const Range& r) { return pos < r.end; });
    for (; it != ranges.end() && it->begin < last; ++it) {
        // Offsets into out, cut to the requested block: for first 100 and count 50, a range [120,
        // 200) gives b = 20 and e = 50.
        const SampleTime b = std::max(it->begin, first) - first;
        const SampleTime e = std::min(it->end, last) - first;
        std::fill(out + b, out + e, 0.0f);
    }
    return n;
}

} // namespace PN
