/*
 * Caps the length of another sample data: every channel is declared as long as the smaller of the
 * limit and the longest channel, and reads are forwarded within that length.
 */
#include "SoundFile/SoundDataTrunc.h"

#include <algorithm>

namespace PN {

SoundDataTrunc::SoundDataTrunc(SoundDataPtr data, SampleTime maxFrames)
    : SoundData(data->FrameRate(), data->ChannelCount(), std::min(data->MaxFrameCount(), maxFrames)),
      data_(std::move(data))
{
}

int SoundDataTrunc::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    if (first >= MaxFrameCount())
        return 0;
    count = std::min(count, MaxFrameCount() - first);
    return data_->GetSamples(interleaved, first, count);
}

} // namespace PN
