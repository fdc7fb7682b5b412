/*
 * Converts between positioned and sequential reading in both directions. SoundDataSource keeps a
 * running position, turns it into frame ranges of its data and advances by what was delivered,
 * wrapping round when it loops. SoundSourceData remembers which frame its source will deliver
 * next, and seeks or throws when a read starts elsewhere.
 */
#include "SoundFile/SoundDataSource.h"

#include "Utils/Assert.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace PN {

// The base is initialised before the members, so data is still set when its rate and channel count
// are read. It must not be null.
SoundDataSource::SoundDataSource(SoundDataPtr data, bool loop, SampleTime start)
    : SoundSource(data->FrameRate(), data->ChannelCount()), data_(std::move(data)), loop_(loop), start_(start)
{
}

int SoundDataSource::DoGetSamples(float* interleaved, SampleTime numSamples)
{
    if (!loop_) {
        const int k = data_->GetSamples(interleaved, start_ + position_, numSamples);
        position_ += k;
        return k;
    }
    const SampleTime length = data_->MaxFrameCount();
    SampleTime total = 0;
    for (;;) {
        // Wraps past the end: length 1,000, start 900 and position 150 give frame 50. Empty data
        // skips the division by zero, reads 0 frames and so leaves the loop.
        const SampleTime p = length > 0 ? (start_ + position_) % length : 0;
        const int k = data_->GetSamples(interleaved + total * ChannelCount(), p, numSamples - total);
        position_ += k;
        total += k;
        if (k == 0 || total >= numSamples)
            return static_cast<int>(total);
    }
}

SoundSourceData::SoundSourceData(SoundSourcePtr source, const std::vector<SampleTime>& frameCounts,
                                 SeekFunction seek)
    : SoundData(source->FrameRate(), source->ChannelCount(), frameCounts), source_(std::move(source)),
      seek_(std::move(seek))
{
    // Channel reads arrive as one full read per channel. Without the memo, the second would ask
    // for frames the source has already passed.
    SetCaching(true);
}

int SoundSourceData::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    if (first != position_) {
        if (!seek_) {
            PN_ASSERT(first == position_).Value("first", first).Value("position_", position_);
            std::ostringstream text;
            text << "This sound can only be read in order: frame " << first << " was asked for, but the next frame is "
                 << position_ << ".";
            throw std::runtime_error(text.str());
        }
        seek_(first);
        // Set only after the seek returns, so a seek that throws leaves the old position in place.
        position_ = first;
    }
    // A source may return short counts before its end: only 0 ends it.
    SampleTime k = 0;
    while (k < count) {
        const int n = source_->GetSamples(interleaved + k * ChannelCount(), count - k);
        if (n == 0)
            break;
        k += n;
    }
    SampleTime result = k;
    if (zeroFill_ && k < count) {
        std::fill(interleaved + static_cast<size_t>(k) * ChannelCount(),
                  interleaved + static_cast<size_t>(count) * ChannelCount(), 0.0f);
        result = count;
    }
    // Padded frames count too, so the next read in order is accepted after the source has run dry.
    position_ += result;
    return static_cast<int>(result);
}

} // namespace PN
