#pragma once
// Level measurement of interleaved float frames, channel by channel: peak hold
// read lock-free by another thread, sliding unweighted and K-weighted
// mean-square windows, gated integrated loudness and true peak as in
// ITU-R BS.1770-4. The player and the recorder feed real-time meters (peaks and
// windows only); the analyses build private meters with gating and true peak.
//
// One thread feeds a meter (Process). While it does, another may call
// ChannelCount, TakePeak and WindowPower; the gated and true-peak values are
// read by the feeding thread once it is done.

#include "SoundFile/Biquad.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace PN {

struct PlatformMemoryRegion;
using PlatformMemoryRegions = std::vector<PlatformMemoryRegion>;

enum LoudnessMode : int {
    LoudnessUnweighted = 0,
    LoudnessKWeighted = 1, // shown as "LUFS"
};

// 10^(-0.0691): the -0.691 dB that BS.1770 adds to a K-weighted mean square.
constexpr double LoudnessOffset = 0.8529037030705663;

// The two K-weighting stages for a frame rate, state cleared.
BiquadFilter KWeightingShelf(double frameRate);
BiquadFilter KWeightingHighPass(double frameRate);

// Frames per 100 ms sub-block: frame rate / 10 rounded half up, at least 1.
int LoudnessSubBlockLength(double frameRate);

// A mean square over a sliding window of 100 ms sub-blocks, or over every
// sub-block so far when the window holds none.
class LoudnessWindow {
public:
    LoudnessWindow(LoudnessMode mode, double frameRate, double windowSeconds);
    // Only while the meter is built, before any reader holds it.
    LoudnessWindow(LoudnessWindow&& other) noexcept;

    void Add(float x) { AddBlock(&x, 1, 1); }
    // Adds n samples, `stride` floats apart.
    void AddBlock(const float* samples, int64_t n, int stride);
    // Two windows fed side by side (each as by AddBlock), so that the work of
    // one overlaps the other's.
    static void AddBlocks(LoudnessWindow& a, const float* samplesA, LoudnessWindow& b, const float* samplesB,
                          int64_t n, int stride);
    // The latest published mean square; any thread.
    double Mean() const { return mean_.load(std::memory_order_relaxed); }

    void MLock(PlatformMemoryRegions& regions) const;

private:
    // Publishes the mean of the sub-block just completed.
    void EndSubBlock();

    LoudnessMode mode_;
    BiquadFilter shelf_, highPass_;
    int subBlockLength_;
    int subBlockCount_ = 0;
    double subBlockSum_ = 0;
    int ringSize_;
    int ringIndex_ = 0;
    double runningSum_ = 0;
    std::atomic<double> mean_{0};
    std::vector<float> ring_;
    int filled_ = 0;
    int cumulativeCount_ = 0;
};

// BS.1770 gated loudness of one channel: the K-weighted power of 400 ms
// blocks, staggered by 100 ms.
class GatedLoudness {
public:
    explicit GatedLoudness(double frameRate);
    void Add(float x) { AddBlock(&x, 1, 1); }
    // Adds n samples, `stride` floats apart.
    void AddBlock(const float* samples, int64_t n, int stride);
    // The gated mean square, offset included; 0 with no block above the gates.
    float Value() const;
    const std::vector<float>& BlockMeans() const { return blockMeans_; }
    void MLock(PlatformMemoryRegions& regions) const;

private:
    BiquadFilter shelf_, highPass_;
    double subBlockSum_ = 0;       // of the sub-block being filled
    double subBlockSums_[4] = {};  // the last four completed sub-blocks
    int64_t subBlocks_ = 0;        // sub-blocks completed
    std::vector<float> blockMeans_;
    int subBlockLength_;
    int untilSubBlockEnd_;
};

// The BS.1770-4 Annex 2 true-peak detector: 4x oversampling by a 48-tap
// interpolation filter over the last 12 samples.
class TruePeakDetector {
public:
    void Add(float x) { AddBlock(&x, 1, 1); }
    // Adds n samples, `stride` floats apart.
    void AddBlock(const float* samples, int64_t n, int stride);
    // Pushes twelve zeros so that the last samples ring through the filter.
    void Flush();
    float Value() const { return max_; }

private:
    float history_[11] = {}; // the samples before the next one, oldest first
    float max_ = 0;
};

class LoudnessMeter {
public:
    // The stand-by meter: answers 0 to everything and ignores its input.
    LoudnessMeter();
    // frameRate > 0; a negative window length counts as 0 (cumulative).
    LoudnessMeter(int channels, double frameRate, double windowSeconds, bool integrated, bool truePeak,
                  bool peakOnly);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Feeds frameCount interleaved frames of ChannelCount() samples. Allocates
    // only when gating is on.
    void Process(const float* frames, int64_t frameCount);

    // Channels fed by Process; the others keep their last values.
    void SetMeteredChannels(const std::vector<int>& channels);

    // The peak magnitude since the previous call; any thread.
    float TakePeak(int channel);
    // The window's mean square (offset included when K-weighted); any thread.
    float WindowPower(int channel, LoudnessMode mode) const;
    // The gated mean square, offset included; 0 without gating.
    float IntegratedLoudness(int channel) const;
    // Flushes the channel's detector and returns its maximum; 0 without true
    // peak. Meant for once, after the last block.
    float TruePeak(int channel);
    int ChannelCount() const { return channelCount_; }

    // Hands every buffer to the memory locker before real-time use.
    void MLock(PlatformMemoryRegions& regions) const;

private:
    int channelCount_;
    bool peakOnly_;
    std::vector<int> meteredChannels_;
    std::vector<LoudnessWindow> windows_; // 2c unweighted, 2c + 1 K-weighted
    std::vector<GatedLoudness> gated_;
    std::vector<TruePeakDetector> truePeaks_;
    std::unique_ptr<std::atomic<float>[]> peaks_;
};

} // namespace PN
