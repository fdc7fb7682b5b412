/*
 * Answers the wave view's requests from a document's samples, overview trees and pending ranges.
 * Previews come from the cache and samples from the sound data, so both must describe the same
 * channels; each replacement of either ends with a check that reports a mismatch but changes
 * nothing.
 */
#include "InterfaceEngine/MyWaveViewData.h"

#include "PreviewCache/Preview.h"
#include "SoundFile/SoundData.h"
#include "Utils/Assert.h"

namespace PN {

MyWaveViewData::MyWaveViewData(const PN::MCCache& cache, SoundDataPtr data, SampleTime frameCount)
    : cache_(cache), data_(std::move(data))
{
    SetChannelCount(data_ ? data_->ChannelCount() : 0);
    SetFrameCount(frameCount);
    // Sized by ChannelCount(), so the channel count has to be set before this.
    pending_ = PN::MCEnsemble(ChannelCount());
    pendingSnapshot_ = pending_;
    CheckChannelCounts();
}

void MyWaveViewData::SetData(SoundDataPtr data, const PN::MCCache& cache)
{
    cache_ = cache;
    data_ = std::move(data);
    SetChannelCount(data_ ? data_->ChannelCount() : 0);
    // Checked only after both members are replaced; earlier, new data would be compared with the
    // old cache.
    CheckChannelCounts();
}

void MyWaveViewData::SetCache(const PN::MCCache& cache)
{
    cache_ = cache;
    CheckChannelCounts();
}

void MyWaveViewData::CheckChannelCounts() const
{
    // With -1, missing data differs even from a cache of 0 channels.
    const int dataChannels = data_ ? data_->ChannelCount() : -1;
    // Missing data counts as a mismatch, under the same report.
    if (dataChannels != cache_.ChannelCount())
        PN::Assertion("data_->ChannelCount() == cache_.ChannelCount()", __FILE__, __LINE__, __PRETTY_FUNCTION__)
            .Value("data_->ChannelCount()", dataChannels)
            .Value("cache_.ChannelCount()", cache_.ChannelCount());
}

bool MyWaveViewData::DoGetPreview(int channel, float* out, double pixelsPerFrame, SampleTime firstPixel,
                                  SampleTime endPixel)
{
    // A channel without a tree is answered like a scale the tree cannot serve.
    return PN::GetPreview(cache_, channel, out, pixelsPerFrame, firstPixel, endPixel);
}

int64_t MyWaveViewData::DoGetSamples(int channel, float* out, SampleTime firstFrame, SampleTime frameCount)
{
    // Missing data or an unknown channel yields 0 frames and leaves the buffer untouched.
    if (!data_ || channel < 0 || channel >= data_->ChannelCount())
        return 0;
    return data_->GetSamplesForChannel(channel, out, firstFrame, frameCount);
}

const PN::MCEnsemble& MyWaveViewData::DoSnapshotPendingRanges()
{
    // The copy keeps the returned ranges steady while SetPendingRanges replaces pending_; the next
    // snapshot overwrites them.
    pendingSnapshot_ = pending_;
    return pendingSnapshot_;
}

} // namespace PN
