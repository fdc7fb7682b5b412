#pragma once
// Sample data that plays ranges of another sample data back to back, one
// Scrambling per channel: frame p of channel c is the source frame that
// scrambled position p of scrambling c reads.
//
//   auto data = std::make_shared<PN::SoundScrambler>(source, PN::Scrambling(selection.ToSingleChannel()));
//
// The scrambled-ranges node reads its samples through it, and the player's
// preview plays a multi-range selection as one continuous sound with it.

#include "SoundFile/Scrambling.h"
#include "SoundFile/SoundData.h"

#include <initializer_list>
#include <vector>

namespace PN {

// One scrambling per channel.
class MCScrambling {
public:
    MCScrambling() = default;
    explicit MCScrambling(int channelCount, const Scrambling& each = Scrambling());
    MCScrambling(std::initializer_list<Scrambling> channels) : channels_(channels) {}

    int ChannelCount() const { return static_cast<int>(channels_.size()); }
    Scrambling& operator[](int channel) { return channels_[static_cast<size_t>(channel)]; }
    const Scrambling& operator[](int channel) const { return channels_[static_cast<size_t>(channel)]; }
    void push_back(Scrambling scrambling) { channels_.push_back(std::move(scrambling)); }
    auto begin() const { return channels_.begin(); }
    auto end() const { return channels_.end(); }

    friend bool operator==(const MCScrambling& a, const MCScrambling& b) { return a.channels_ == b.channels_; }

private:
    std::vector<Scrambling> channels_;
};

// The channels' lengths: the frame counts of a scrambled reader.
std::vector<SampleTime> MCScramblingLengths(const MCScrambling& scramblings);

class SoundScrambler : public SoundData {
public:
    // One scrambling per source channel (a mismatch is reported by the base).
    SoundScrambler(SoundDataPtr source, const MCScrambling& scramblings);
    // The same scrambling for every channel.
    SoundScrambler(SoundDataPtr source, const Scrambling& scrambling);
    ~SoundScrambler() override;

    SoundDataPtr Source() const { return source_; }
    const MCScrambling& Scramblings() const { return scramblings_; }

protected:
    // A read stops short where the source does (a range beyond its end).
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;
    // The scramblings and their range arrays, so that the audio thread's reads
    // touch no unlocked memory; the source locks its own.
    void DoMLock(PlatformMemoryRegions& regions) override;

private:
    SoundDataPtr source_;
    MCScrambling scramblings_;
    // Every channel has the same scrambling: read interleaved straight from the source.
    bool sameForAllChannels_ = false;
};

} // namespace PN
