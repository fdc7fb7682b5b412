#pragma once
// Sample data computed for any frame range: periodic waves (at one
// frequency or sweeping exponentially to another) and white or pink noise.
//
// With continuity off a periodic wave's value at a frame depends only on the
// frame and the settings, so reads may come in any order. With it on, each
// read starts at the phase where the previous read of that channel (or of
// all channels) stopped, whatever frame it asks for, so that reads join
// without a jump even when the settings change between them.
//
// "The previous read" is the previous read of the same reader, and a reader is
// a thread: an export, the overview and playback read one node at once, and
// none may start at the phase another one left. A thread's first read
// continues a read of another thread that ended where it starts (a reader
// whose work moved to another thread), else it starts at the phase its
// frame has from the start of the data. The pink filters and the noise
// draws are kept per reader in the same way.
//
// Noise draws from a generator of the generator's own in 0..32767 (the range
// the noise scaling is made for), never from the process's rand().

#include "Effects/WaveGeneratorParams.h"
#include "SoundFile/SoundData.h"

#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace PN {

// w such that w * e^w = x, by Newton's method: the principal branch, or the
// lower one (x in [-1/e, 0)).
double LambertW(double x, bool principal);

// The noise source: 0..32767 draws scaled to [-1, 1].
class NoiseDraws {
public:
    explicit NoiseDraws(unsigned seed) : random_(seed) {}
    float Next();

private:
    std::minstd_rand random_;
};

// Paul Kellet's filter that turns white noise into pink (-3 dB per octave).
class PinkNoiseFilter {
public:
    // Writes `count` values `step` floats apart, each from a fresh draw.
    void Process(float* out, int count, int step, NoiseDraws& draws);

private:
    float b_[7] = {0, 0, 0, 0, 0, 0, 0};
};

class WaveGeneratorData : public SoundData {
public:
    WaveGeneratorData(double frameRate, int channelCount, SampleTime frameCount, WaveGeneratorParams settings,
                      bool continuous);
    ~WaveGeneratorData() override;

    // The start frequency, fitted to a whole number of cycles over the data
    // when the settings ask for it.
    double AdjustedFrequency() const;
    // The end frequency of a sweep that keeps its start and ends after a
    // whole number of cycles, when the settings ask for it.
    double AdjustedEndFrequency() const;
    // The phase, in cycles, of frame t.
    double Phase(SampleTime t, double offset) const;

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    // Where one channel's last read by a reader ended: `end` is the frame
    // after it, -1 before the first read; `phase` is the phase of that frame.
    struct ChannelState {
        SampleTime end = -1;
        float phase = 0;
        PinkNoiseFilter filter;
    };
    struct Reader {
        std::thread::id thread; // no thread: the slot is free
        uint64_t lastUse = 0;
        NoiseDraws draws{0};
        std::vector<ChannelState> channels;
    };
    // A read's copy of the state it starts from, taken under the lock so the
    // samples are computed without it. Holds up to eight channels without
    // allocating: playback reads in small blocks.
    struct ReadState;
    // Threads that may read at once and keep their own state; one more takes
    // the slot of the one that read least recently.
    static constexpr size_t kReaders = 16;

    // Writes `count` frames of `channels` interleaved channels of `kind`;
    // `states` holds one per channel written: their pink filters, and in the
    // first the phase of frame `first` (when continued from an earlier read),
    // which becomes the phase of frame first + count.
    int GetSamplesImpl(int kind, float* out, SampleTime first, SampleTime count, int channels, ChannelState* states,
                       NoiseDraws& draws);
    // Reads `channels` channels from `channel` on (all of them interleaved, or
    // one), starting from this thread's state and leaving the new one.
    int ReadAsReader(float* out, int channel, int channels, SampleTime first, SampleTime count);
    // This thread's slot, taking a free or the least recently used one.
    // Call with mutex_ held.
    Reader& ClaimReader();

    WaveGeneratorParams settings_;
    const bool continuous_;
    std::mutex mutex_;
    uint64_t useClock_ = 0;        // guarded by mutex_
    std::vector<Reader> readers_; // guarded by mutex_; its size never changes
};

} // namespace PN
