/*
 * Reads a source channel by channel and writes (sample + offset) × gain into the caller's buffer.
 * The constructors set up one of two modes, a single gain cell or a table of gains per section and
 * channel, and finish by running CheckSizes, on which the unchecked indexing of the read relies. A
 * read asks FindSection where it stands, processes the source up to the end of that section and
 * repeats until the request is filled or the source runs short.
 */
#include "Effects/SoundAmplifier.h"

#include "Utils/Assert.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace PN {

SharedGain MakeSharedGain(double gain)
{
    return std::make_shared<std::atomic<double>>(gain);
}

// Atomics can be neither copied nor moved, so the vector is created at its final size and the
// values are stored one by one. Relaxed order is enough while no other thread has the vector.
SharedGains MakeSharedGains(const std::vector<double>& gains)
{
    auto shared = std::make_shared<std::vector<std::atomic<double>>>(gains.size());
    for (size_t i = 0; i < gains.size(); ++i)
        (*shared)[i].store(gains[i], std::memory_order_relaxed);
    return shared;
}

// The number of delimiters at or before pos is the section index. With delimiters {100, 250} and
// fc 400, pos 50 gives section 0 as [0, 100), pos 100 gives section 1 as [100, 250) and pos 300
// gives section 2 as [250, 400).
void FindSection(const std::vector<SampleTime>& delimiters, SampleTime pos, SampleTime fc, int& section,
                 SampleTime& begin, SampleTime& end)
{
    PN_ASSERT(pos >= 0 && pos < fc).Value("pos", pos).Value("fc", fc);
    const auto next = std::upper_bound(delimiters.begin(), delimiters.end(), pos);
    const size_t k = static_cast<size_t>(next - delimiters.begin());
    section = static_cast<int>(k);
    begin = k == 0 ? 0 : delimiters[k - 1];
    end = k < delimiters.size() ? delimiters[k] : fc;
}

namespace {

// One entry per channel suffices because the constructor using this has no delimiters and so a
// single section.
SharedOffsets Zeros(const SoundDataPtr& source)
{
    return std::make_shared<const std::vector<float>>(static_cast<size_t>(source ? source->ChannelCount() : 0), 0.0f);
}

const SoundDataPtr& CheckedGainSource(const SoundDataPtr& source)
{
    if (!source)
        throw std::invalid_argument("A gain needs sample data to amplify.");
    return source;
}

} // namespace

SoundAmplifier::SoundAmplifier(SoundDataPtr source, SharedGain gain)
    : SoundAmplifier(source, std::move(gain), Zeros(source))
{
}

SoundAmplifier::SoundAmplifier(SoundDataPtr source, SharedGain gain, SharedOffsets offsets)
    : SoundData(CheckedGainSource(source)->FrameRate(), source->ChannelCount(), source->FrameCounts()),
      source_(std::move(source)), gain_(std::move(gain)), offsets_(std::move(offsets))
{
    if (!gain_)
        throw std::invalid_argument("A gain needs its gain.");
    CheckSizes();
}

SoundAmplifier::SoundAmplifier(SoundDataPtr source, SharedOffsets offsets, SharedGains gains,
                               std::vector<SampleTime> delimiters)
    : SoundData(CheckedGainSource(source)->FrameRate(), source->ChannelCount(), source->FrameCounts()),
      source_(std::move(source)), offsets_(std::move(offsets)), gains_(std::move(gains)),
      delimiters_(std::move(delimiters))
{
    // Must come before CheckSizes, which dereferences gains_ when there is no single gain.
    if (!gains_)
        throw std::invalid_argument("A gain needs its gains.");
    CheckSizes();
}

SoundAmplifier::SoundAmplifier(SoundDataPtr source, double gain) : SoundAmplifier(source, MakeSharedGain(gain)) {}

SoundAmplifier::SoundAmplifier(SoundDataPtr source, double gain, const std::vector<float>& offsets)
    : SoundAmplifier(source, MakeSharedGain(gain), std::make_shared<const std::vector<float>>(offsets))
{
}

SoundAmplifier::~SoundAmplifier() = default;

void SoundAmplifier::CheckSizes() const
{
    // Reads index these by section and channel: a short table would be read past its end.
    if (!std::is_sorted(delimiters_.begin(), delimiters_.end()) ||
        std::adjacent_find(delimiters_.begin(), delimiters_.end()) != delimiters_.end())
        throw std::invalid_argument("The sections of a gain must start at ascending positions.");
    // Two delimiters make three sections, so a stereo source needs 6 entries.
    const size_t entries = static_cast<size_t>(ChannelCount()) * (delimiters_.size() + 1);
    if (!offsets_ || offsets_->size() != entries)
        throw std::invalid_argument("A gain needs " + std::to_string(entries) + " offsets, not " +
                                    std::to_string(offsets_ ? offsets_->size() : 0) + ".");
    if (!gain_ && gains_->size() != entries)
        throw std::invalid_argument("A gain needs " + std::to_string(entries) + " gains, not " +
                                    std::to_string(gains_->size()) + ".");
}

int SoundAmplifier::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    // Section by section: the base's interleaving reader takes a short read for
    // the end of the channel, so a read carries on across section boundaries.
    const SampleTime fc = MaxFrameCount();
    const size_t channels = static_cast<size_t>(ChannelCount());
    SampleTime done = 0;
    while (done < count) {
        const SampleTime from = first + done;
        int section = 0;
        SampleTime begin = 0, end = 0;
        FindSection(delimiters_, from, fc, section, begin, end);
        // A read of 30 frames from 90 with a delimiter at 100 takes 10 frames with the entry of
        // section 0, then 20 with that of section 1.
        const SampleTime want = std::min(end - from, count - done);
        // At or past the end of the last section nothing is left to ask for; stopping here also
        // keeps the loop from spinning without progress.
        if (want <= 0)
            break;
        float* block = out + done;
        const int n = source_->GetSamplesForChannel(channel, block, from, want);
        const size_t entry = static_cast<size_t>(section) * channels + static_cast<size_t>(channel);
        // Loaded once ahead of the sample loop, so the whole block is scaled by one value even if
        // the gain changes meanwhile.
        const double gain = gain_ ? gain_->load(std::memory_order_relaxed)
                                  : (*gains_)[entry].load(std::memory_order_relaxed);
        const float offset = (*offsets_)[entry];
        // The offset is added before the gain, so it is in the units of the source. Only the n
        // frames delivered are touched.
        for (int i = 0; i < n; ++i)
            block[i] = static_cast<float>(static_cast<double>(block[i] + offset) * gain);
        done += n;
        if (n < want)
            break;
    }
    return static_cast<int>(done);
}

} // namespace PN
