/*
 * Passes reads through to a wrapped source while limiting how many frames each read returns,
 * gathering several short input reads into one when a minimum is set.
 */
#include "SoundFile/BufferSizeAdapter.h"

#include "Utils/Assert.h"

namespace PN {

// The base class is initialised before input_, so the pointer is still held when its rate and
// channel count are read.
BufferSizeAdapter::BufferSizeAdapter(SoundSourcePtr input, SampleTime minSize, SampleTime maxSize)
    : SoundSource(input->FrameRate(), input->ChannelCount()), input_(std::move(input)), minSize_(minSize),
      maxSize_(maxSize)
{
    PN_ASSERT(!minSize || !maxSize || maxSize >= minSize).Value("maxSize", maxSize).Value("minSize", minSize);
}

void BufferSizeAdapter::Stop()
{
    input_->Stop();
}

int BufferSizeAdapter::DoGetSamples(float* interleaved, SampleTime numSamples)
{
    SampleTime want = numSamples;
    if (maxSize_ && maxSize_ < want)
        want = maxSize_;
    SampleTime total = 0;
    while (want > 0) {
        const int k = input_->GetSamples(interleaved + total * ChannelCount(), want);
        total += k;
        if (k == 0)
            break;
        want -= k;
        // With a minimum of 100 and input reads of 60 frames, the second read reaches 120 and ends
        // the loop; without a minimum it runs until the request is filled or the input gives 0.
        if (minSize_ && total >= minSize_)
            break;
    }
    return static_cast<int>(total);
}

} // namespace PN
