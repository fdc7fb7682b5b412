/*
 * Serves reversed sound by turning each request into one forward read of the source; the ordinary
 * read is GetSamplesIn over the whole channel.
 */
#include "Effects/SoundReverser.h"

#include "Utils/Assert.h"

#include <algorithm>
#include <stdexcept>

namespace PN {

SoundReverser::SoundReverser(SoundDataPtr source)
    : SoundData((source ? source : throw std::invalid_argument("Reversing needs sample data."))->FrameRate(),
                source->ChannelCount(), source->FrameCounts()),
      source_(std::move(source))
{
}

SoundReverser::~SoundReverser() = default;

int SoundReverser::GetSamplesIn(int channel, SampleTime beg, SampleTime end, float*& out, SampleTime& first,
                                SampleTime& count)
{
    if (count == 0)
        return 0;
    PN_ASSERT(first >= beg).Value("first", first).Value("beg", beg);
    if (first >= end)
        return 0;
    const SampleTime toGet = std::min(count, end - first);
    // For window [0, 100), first 10 and 20 frames, the read starts at 100 + 0 - 10 - 20 = 70;
    // frames 70 to 89, reversed, run from 89 down to 70.
    const int got = source_->GetSamplesForChannel(channel, out, end + beg - first - toGet, toGet);
    PN_ASSERT(got == toGet).Value("got", got).Value("toGet", toGet);
    std::reverse(out, out + got);
    out += got;
    first += got;
    count -= got;
    return got;
}

int SoundReverser::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    return GetSamplesIn(channel, 0, FrameCount(channel), out, first, count);
}

} // namespace PN
