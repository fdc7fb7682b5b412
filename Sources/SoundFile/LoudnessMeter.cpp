/*
 * Measures interleaved float audio channel by channel: sample peaks, interpolated true peaks,
 * windowed mean power with and without K-weighting, and gated integrated loudness.
 * LoudnessMeter::Process gives each detector a pointer to its channel's first sample and the
 * channel count as stride. The detectors carry filter state and partial sums from call to call, so
 * blocks must arrive in order, but may be cut at any length. Both the windows and the gate work in
 * sub-blocks of about 100 ms. Peaks and window means reach their readers through atomics.
 */
#include "SoundFile/LoudnessMeter.h"

#include "Utils/PlatformUtils.h"

#include <algorithm>
#include <cmath>

namespace PN {

namespace {

// The BS.1770-4 Annex 2 interpolation filter, four phases of 12 taps, oldest
// sample first; phases 2 and 3 mirror 1 and 0.
constexpr float TruePeakTaps[4][12] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f,
     0.1373291015625f, 0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f,
     0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f,
     0.4650878906250f, 0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f,
     0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f,
     0.7797851562500f, 0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f,
     0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f,
     0.9721679687500f, 0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f,
     0.0109863281250f, 0.0017089843750f},
};

// The taps again, phase by phase for each tap: lane p of entry t is tap t of phase p.
using Float4 = float __attribute__((vector_size(16)));
constexpr Float4 LaneTaps(int t)
{
    return Float4{TruePeakTaps[0][t], TruePeakTaps[1][t], TruePeakTaps[2][t], TruePeakTaps[3][t]};
}
const Float4 TruePeakLanes[12] = {LaneTaps(0), LaneTaps(1), LaneTaps(2), LaneTaps(3), LaneTaps(4),  LaneTaps(5),
                                  LaneTaps(6), LaneTaps(7), LaneTaps(8), LaneTaps(9), LaneTaps(10), LaneTaps(11)};

Float4 Abs4(Float4 v)
{
    return Float4{std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2]), std::fabs(v[3])};
}

// Lane by lane, NaN never wins.
Float4 Max4(Float4 a, Float4 b)
{
    return b > a ? b : a;
}

// A mean square, compared with the block means before LoudnessOffset is applied.
constexpr double AbsoluteGate = 1e-7;

// Designs a filter for the given rate by the bilinear transform; the tangent makes f0 land at the
// right frequency at any rate. f0 must lie below half the frame rate, as the tangent turns
// negative beyond it. For the shelf at 48000 Hz, k is about 0.1105 and a0 about 1.1685, giving a1
// of about -1.6907. BiquadFilter takes the feedback coefficients first. The high-pass numerator 1,
// -2, 1 sums to zero, so a constant offset is removed.
BiquadFilter KWeightingStage(double frameRate, double f0, double q, bool shelf)
{
    const double k = std::tan(M_PI * f0 / frameRate);
    const double a0 = 1 + k / q + k * k;
    const double a1 = 2 * (k * k - 1) / a0;
    const double a2 = (1 - k / q + k * k) / a0;
    if (!shelf)
        return BiquadFilter(a1, a2, 1.0, -2.0, 1.0);
    // vh is the gain far above f0, about 1.585 or 4 dB, and vb, about 1.259, shapes the middle of
    // the slope. At frequency zero the numerator and denominator sums are equal, so low
    // frequencies pass with gain 1.
    const double vh = std::pow(10.0, 3.999843853973347 / 20);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double b0 = (vh + vb * k / q + k * k) / a0;
    const double b1 = 2 * (k * k - vh) / a0;
    const double b2 = (vh - vb * k / q + k * k) / a0;
    return BiquadFilter(a1, a2, b0, b1, b2);
}

} // namespace

BiquadFilter KWeightingShelf(double frameRate)
{
    return KWeightingStage(frameRate, 1681.974450955533, 0.7071752369554196, true);
}

BiquadFilter KWeightingHighPass(double frameRate)
{
    return KWeightingStage(frameRate, 38.13547087602444, 0.5003270373238773, false);
}

int LoudnessSubBlockLength(double frameRate)
{
    // Rounds to the nearest sample: 11025 Hz gives 1102.5, hence 1103. The minimum of 1 keeps
    // later divisions by this length valid.
    const double length = std::floor(frameRate / 10 + 0.5);
    return length < 1 ? 1 : int(length);
}

// ---------------------------------------------------------------------------

LoudnessWindow::LoudnessWindow(LoudnessMode mode, double frameRate, double windowSeconds)
    : mode_(mode), shelf_(KWeightingShelf(frameRate)), highPass_(KWeightingHighPass(frameRate)),
      subBlockLength_(LoudnessSubBlockLength(frameRate))
{
    // The number of sub-blocks the window spans, rounded: 0.4 s at 48000 Hz is 19200 / 4800 = 4
    // slots. No slots means a cumulative mean, which is also what a window shorter than half a
    // sub-block gets.
    const double slots = windowSeconds > 0 ? std::floor(windowSeconds * frameRate / subBlockLength_ + 0.5) : 0;
    ringSize_ = int(slots);
    ring_.assign(size_t(ringSize_), 0.0f);
}

// Written out because an atomic cannot be moved, while a vector of windows needs movable elements;
// a new field must be added to this list too. The source loses its ring but keeps its ring size,
// so it must not be fed afterwards.
LoudnessWindow::LoudnessWindow(LoudnessWindow&& other) noexcept
    : mode_(other.mode_), shelf_(other.shelf_), highPass_(other.highPass_), subBlockLength_(other.subBlockLength_),
      subBlockCount_(other.subBlockCount_), subBlockSum_(other.subBlockSum_), ringSize_(other.ringSize_),
      ringIndex_(other.ringIndex_), runningSum_(other.runningSum_), mean_(other.mean_.load()),
      ring_(std::move(other.ring_)), filled_(other.filled_), cumulativeCount_(other.cumulativeCount_)
{
}

namespace {

// One window's running state, held in locals while a block is fed.
struct WindowState {
    BiquadFilter shelf, highPass;
    double sum;
    int count;
    // When false, the raw sample is squared and the filters are left untouched.
    bool weighted;

    // True when the sample completes a sub-block.
    bool Add(float sample, int subBlockLength)
    {
        const double x = weighted ? highPass.Process(shelf.Process(sample)) : double(sample);
        sum += x * x;
        return ++count >= subBlockLength;
    }
};

} // namespace

void LoudnessWindow::AddBlock(const float* samples, int64_t n, int stride)
{
    // The filters' state and the sum live in locals: stores through `this`
    // would otherwise be reloaded after every sample, as the input may alias them.
    WindowState w{shelf_, highPass_, subBlockSum_, subBlockCount_, mode_ == LoudnessKWeighted};
    for (int64_t i = 0; i < n; ++i) {
        if (!w.Add(samples[i * stride], subBlockLength_))
            continue;
        // EndSubBlock reads the sum from the member, so the local value has to be stored first. It
        // clears the members, but the loop counts in the locals, so these are cleared here as
        // well. The filters run on across the boundary.
        subBlockSum_ = w.sum;
        EndSubBlock();
        w.sum = 0;
        w.count = 0;
    }
    // Saves the unfinished sub-block for the next call: from a fresh start at 48000 Hz, 10000
    // samples end two sub-blocks and leave a count of 400.
    shelf_ = w.shelf;
    highPass_ = w.highPass;
    subBlockSum_ = w.sum;
    subBlockCount_ = w.count;
}

// Does the work of two AddBlock calls in one loop. The two windows must be different objects,
// since each state is copied out and written back separately. Their sub-blocks may end at
// different samples, for instance when one channel was not metered for a while, hence the separate
// end tests.
void LoudnessWindow::AddBlocks(LoudnessWindow& a, const float* samplesA, LoudnessWindow& b, const float* samplesB,
                               int64_t n, int stride)
{
    WindowState wa{a.shelf_, a.highPass_, a.subBlockSum_, a.subBlockCount_, a.mode_ == LoudnessKWeighted};
    WindowState wb{b.shelf_, b.highPass_, b.subBlockSum_, b.subBlockCount_, b.mode_ == LoudnessKWeighted};
    for (int64_t i = 0; i < n; ++i) {
        const bool endA = wa.Add(samplesA[i * stride], a.subBlockLength_);
        const bool endB = wb.Add(samplesB[i * stride], b.subBlockLength_);
        if (endA) {
            a.subBlockSum_ = wa.sum;
            a.EndSubBlock();
            wa.sum = 0;
            wa.count = 0;
        }
        if (endB) {
            b.subBlockSum_ = wb.sum;
            b.EndSubBlock();
            wb.sum = 0;
            wb.count = 0;
        }
    }
    for (auto [window, state] : {std::pair{&a, &wa}, std::pair{&b, &wb}}) {
        window->shelf_ = state->shelf;
        window->highPass_ = state->highPass;
        window->subBlockSum_ = state->sum;
        window->subBlockCount_ = state->count;
    }
}

// Turns the finished sum into a mean square, adds it to the window and publishes the new mean.
void LoudnessWindow::EndSubBlock()
{
    const double m = subBlockSum_ / subBlockLength_;
    double mean;
    if (ringSize_ > 0) {
        const int i = ringIndex_;
        // Until the ring has gone round once, only the slots written so far count: after three
        // sub-blocks of a ten-slot window the divisor is 3.
        if (i >= filled_)
            filled_ = i + 1;
        // The outgoing slot is subtracted before it is overwritten. The slot is then added back as
        // stored, rounded to float, and not as m, so that the amount added now is the same amount
        // subtracted one lap later.
        runningSum_ -= ring_[size_t(i)];
        ring_[size_t(i)] = float(m);
        runningSum_ += ring_[size_t(i)];
        mean = runningSum_ / filled_;
        ringIndex_ = i + 1 == ringSize_ ? 0 : i + 1;
    } else {
        // Without a ring nothing ever leaves the sum, so this is the mean since the start.
        ++cumulativeCount_;
        runningSum_ += m;
        mean = runningSum_ / cumulativeCount_;
    }
    // Relaxed order is enough because the mean stands alone; no other data is published with it.
    mean_.store(mean, std::memory_order_relaxed);
    subBlockCount_ = 0;
    subBlockSum_ = 0;
}

void LoudnessWindow::MLock(PlatformMemoryRegions& regions) const
{
    if (!ring_.empty())
        PlatformMemoryHint(regions, ring_.data(), ring_.capacity() * sizeof(float));
}

// ---------------------------------------------------------------------------

GatedLoudness::GatedLoudness(double frameRate)
    : shelf_(KWeightingShelf(frameRate)), highPass_(KWeightingHighPass(frameRate)),
      subBlockLength_(LoudnessSubBlockLength(frameRate)), untilSubBlockEnd_(subBlockLength_)
{
}

void GatedLoudness::AddBlock(const float* samples, int64_t n, int stride)
{
    // One K-weighting chain that runs on from block to block: a chain started
    // afresh for each 400 ms block would measure its start-up transient too,
    // which reads low frequencies low (a 40 Hz sine by 0.07 LU).
    BiquadFilter shelf = shelf_, highPass = highPass_;
    double sum = subBlockSum_;
    for (int64_t i = 0; i < n; ++i) {
        const double y = highPass.Process(shelf.Process(samples[i * stride]));
        sum += y * y;
        if (--untilSubBlockEnd_ != 0)
            continue;
        // Every 100 ms a 400 ms block, the last four sub-blocks, completes.
        untilSubBlockEnd_ = subBlockLength_;
        // The four sums form a ring in which the fifth overwrites the first. Their order does not
        // matter, as they are only added together.
        subBlockSums_[size_t(subBlocks_ % 4)] = sum;
        ++subBlocks_;
        sum = 0;
        // Nothing is stored before four sub-blocks exist. Blocks then overlap by three quarters:
        // one second has ten sub-blocks and yields seven block means. Each mean is kept because
        // the relative gate depends on all of them.
        if (subBlocks_ >= 4) {
            const double block = subBlockSums_[0] + subBlockSums_[1] + subBlockSums_[2] + subBlockSums_[3];
            blockMeans_.push_back(float(block / (4.0 * double(subBlockLength_))));
        }
    }
    shelf_ = shelf;
    highPass_ = highPass;
    subBlockSum_ = sum;
}

// Gates in two passes. The first averages the blocks above the absolute gate; a tenth of that
// average, 10 dB down, is the relative gate for the second. With means 0.1, 0.1 and 0.001 the
// average is 0.067 and the gate 0.0067, so the third drops out and the result is 0.1 times
// LoudnessOffset. The result is a linear power, not decibels, and 0 when no block passes. A NaN
// mean fails the comparisons and is ignored.
float GatedLoudness::Value() const
{
    // Sums in double: an hour holds 36,000 blocks, more than single precision
    // adds up without drifting.
    double sum = 0;
    int64_t count = 0;
    for (float m : blockMeans_)
        if (m > AbsoluteGate) {
            sum += m;
            ++count;
        }
    if (count == 0)
        return 0;
    const double relative = sum / double(count) / 10;
    double gatedSum = 0;
    int64_t gatedCount = 0;
    for (float m : blockMeans_)
        if (m > AbsoluteGate && m > relative) {
            gatedSum += m;
            ++gatedCount;
        }
    // The loudest block exceeds a tenth of the average while the means are finite. An infinite
    // mean makes the gate infinite too, so nothing passes, and this test avoids dividing by zero.
    if (gatedCount == 0)
        return 0;
    return float(gatedSum / double(gatedCount) * LoudnessOffset);
}

void GatedLoudness::MLock(PlatformMemoryRegions& regions) const
{
    if (!blockMeans_.empty())
        PlatformMemoryHint(regions, blockMeans_.data(), blockMeans_.capacity() * sizeof(float));
}

// ---------------------------------------------------------------------------

void TruePeakDetector::AddBlock(const float* samples, int64_t n, int stride)
{
    // Each sample's four phases are one vector, summed tap by tap in the
    // order of a single phase's loop; four samples are summed side by side so
    // that their additions overlap. Every phase of every sample is computed:
    // there is no bound to skip by, as nodes do not clip.
    constexpr int Chunk = 256;
    // The first 11 places hold the samples before the chunk, so the 12 taps for new sample j cover
    // window[j] to window[j + 11], the last being the sample itself.
    float window[11 + Chunk];
    std::copy(history_, history_ + 11, window);
    Float4 highest = {0, 0, 0, 0};
    float max = max_;
    for (int64_t done = 0; done < n;) {
        const int m = int(std::min<int64_t>(Chunk, n - done));
        for (int i = 0; i < m; ++i) {
            const float x = samples[(done + i) * stride];
            // Copying to consecutive places removes the stride for the filter loops below. The
            // plain magnitude is tracked as well, because none of the four phases reproduces the
            // sample exactly.
            window[11 + i] = x;
            const float magnitude = std::fabs(x);
            if (magnitude > max) // NaN never raises the peak
                max = magnitude;
        }
        int j = 0;
        // Four positions read as far as window[j + 14], which j + 4 <= m keeps inside the 11 + m
        // filled places. A chunk of 10 runs this twice and leaves two samples to the loop below.
        for (; j + 4 <= m; j += 4) {
            Float4 v0 = {0, 0, 0, 0}, v1 = v0, v2 = v0, v3 = v0;
            const float* s = window + j;
            for (int t = 0; t < 12; ++t) {
                v0 += TruePeakLanes[t] * s[t];
                v1 += TruePeakLanes[t] * s[t + 1];
                v2 += TruePeakLanes[t] * s[t + 2];
                v3 += TruePeakLanes[t] * s[t + 3];
            }
            highest = Max4(highest, Max4(Max4(Abs4(v0), Abs4(v1)), Max4(Abs4(v2), Abs4(v3))));
        }
        for (; j < m; ++j) {
            Float4 v = {0, 0, 0, 0};
            for (int t = 0; t < 12; ++t)
                v += TruePeakLanes[t] * window[j + t];
            highest = Max4(highest, Abs4(v));
        }
        // Moves the newest 11 samples to the front. For m below 11 the ranges overlap, which a
        // forward std::copy allows because the target starts first; with m = 4, seven older
        // samples and four new ones remain.
        std::copy(window + m, window + m + 11, window);
        done += m;
    }
    std::copy(window, window + 11, history_);
    // Merges the four phases into the peak; a NaN lane fails the comparison.
    for (int p = 0; p < 4; ++p)
        if (highest[p] > max)
            max = highest[p];
    max_ = max;
}

// Pushes the last real samples through the remaining taps, since a peak between or just after them
// shows only once later samples follow. The zeros stay in the history, so anything added
// afterwards is filtered as if it came after silence.
void TruePeakDetector::Flush()
{
    for (int i = 0; i < 12; ++i)
        Add(0.0f);
}

// ---------------------------------------------------------------------------

LoudnessMeter::LoudnessMeter()
    : channelCount_(1), peakOnly_(true), peaks_(new std::atomic<float>[1])
{
    // Fills the two places WindowPower looks up for channel 0. Process returns before the windows
    // in peak-only mode, so they are never fed.
    windows_.emplace_back(LoudnessUnweighted, 48000.0, 1.0);
    windows_.emplace_back(LoudnessUnweighted, 48000.0, 1.0);
    peaks_[0].store(0);
}

LoudnessMeter::LoudnessMeter(int channels, double frameRate, double windowSeconds, bool integrated,
                             bool truePeak, bool peakOnly)
    : channelCount_(channels < 0 ? 0 : channels), peakOnly_(peakOnly),
      peaks_(new std::atomic<float>[size_t(channelCount_ > 0 ? channelCount_ : 1)])
{
    // Each channel owns two neighbouring windows, unweighted at 2c and K-weighted at 2c + 1;
    // Process and WindowPower rely on this layout.
    windows_.reserve(size_t(channelCount_) * 2);
    for (int c = 0; c < channelCount_; ++c) {
        meteredChannels_.push_back(c);
        windows_.emplace_back(LoudnessUnweighted, frameRate, windowSeconds);
        windows_.emplace_back(LoudnessKWeighted, frameRate, windowSeconds);
        peaks_[size_t(c)].store(0);
    }
    // An empty vector is what marks integrated loudness or true peak as switched off; Process and
    // the getters test for it.
    if (integrated) {
        gated_.reserve(size_t(channelCount_));
        for (int c = 0; c < channelCount_; ++c)
            gated_.emplace_back(frameRate);
    }
    if (truePeak)
        truePeaks_.resize(size_t(channelCount_));
}

LoudnessMeter::~LoudnessMeter() = default;

// Channels outside the meter are dropped. The list should name a channel once, as Process feeds a
// channel's windows once per entry. A channel left out keeps its state and resumes from it when
// listed again.
void LoudnessMeter::SetMeteredChannels(const std::vector<int>& channels)
{
    meteredChannels_.clear();
    for (int c : channels)
        if (c >= 0 && c < channelCount_)
            meteredChannels_.push_back(c);
}

void LoudnessMeter::Process(const float* frames, int64_t frameCount)
{
    if (frameCount <= 0 || !frames)
        return;
    const int stride = channelCount_;
    for (int c : meteredChannels_) {
        std::atomic<float>& peak = peaks_[size_t(c)];
        // The block's maximum first, then one compare-and-swap: the reader's
        // exchange against 0 sees each magnitude once.
        float high = 0;
        const float* p = frames + c;
        for (int64_t f = 0; f < frameCount; ++f, p += stride) {
            const float m = std::fabs(*p);
            if (m > high) // NaN never raises the peak
                high = m;
        }
        float current = peak.load(std::memory_order_relaxed);
        // Stores only a higher value. If a reader swaps in 0 in the meantime, the exchange fails
        // and reloads current, and the loop then stores this block's maximum against the 0.
        while (current < high && !peak.compare_exchange_weak(current, high, std::memory_order_relaxed)) {
        }
    }
    if (peakOnly_)
        return;
    if (!truePeaks_.empty())
        for (int c : meteredChannels_) {
            truePeaks_[size_t(c)].AddBlock(frames + c, frameCount, stride);
        }
    // Channels two by two, so that their filters' work overlaps.
    size_t next = 0;
    // Five metered channels make two pairs and leave the fifth for the single calls below. Each
    // pair joins windows of the same weighting.
    for (; next + 1 < meteredChannels_.size(); next += 2) {
        const int c = meteredChannels_[next], d = meteredChannels_[next + 1];
        for (int weighted = 0; weighted < 2; ++weighted)
            LoudnessWindow::AddBlocks(windows_[size_t(2 * c + weighted)], frames + c,
                                      windows_[size_t(2 * d + weighted)], frames + d, frameCount, stride);
    }
    if (next < meteredChannels_.size()) {
        const int c = meteredChannels_[next];
        windows_[size_t(2 * c)].AddBlock(frames + c, frameCount, stride);
        windows_[size_t(2 * c + 1)].AddBlock(frames + c, frameCount, stride);
    }
    if (!gated_.empty())
        for (int c : meteredChannels_)
            gated_[size_t(c)].AddBlock(frames + c, frameCount, stride);
}

// Reading resets: the result is the highest magnitude since the previous call.
float LoudnessMeter::TakePeak(int channel)
{
    if (channel < 0 || channel >= channelCount_)
        return 0;
    return peaks_[size_t(channel)].exchange(0.0f);
}

// Channel 1 with K-weighting is window 3. Only the K-weighted mean is scaled by LoudnessOffset;
// both results are linear power.
float LoudnessMeter::WindowPower(int channel, LoudnessMode mode) const
{
    const int index = 2 * channel + (mode == LoudnessKWeighted ? 1 : 0);
    if (channel < 0 || size_t(index) >= windows_.size())
        return 0;
    const double mean = windows_[size_t(index)].Mean();
    return float(mode == LoudnessKWeighted ? mean * LoudnessOffset : mean);
}

float LoudnessMeter::IntegratedLoudness(int channel) const
{
    if (channel < 0 || size_t(channel) >= gated_.size())
        return 0;
    return gated_[size_t(channel)].Value();
}

// Not const, because flushing feeds zeros into the channel's history; call it after the channel's
// last block.
float LoudnessMeter::TruePeak(int channel)
{
    if (channel < 0 || size_t(channel) >= truePeaks_.size())
        return 0;
    truePeaks_[size_t(channel)].Flush();
    return truePeaks_[size_t(channel)].Value();
}

// Reports each buffer by its capacity, so reserved space is covered too. The addresses are those
// of the moment of the call, so a vector that reallocates later lies elsewhere.
void LoudnessMeter::MLock(PlatformMemoryRegions& regions) const
{
    if (!meteredChannels_.empty())
        PlatformMemoryHint(regions, meteredChannels_.data(), meteredChannels_.capacity() * sizeof(int));
    if (!windows_.empty())
        PlatformMemoryHint(regions, windows_.data(), windows_.capacity() * sizeof(LoudnessWindow));
    for (const LoudnessWindow& w : windows_)
        w.MLock(regions);
    if (!gated_.empty())
        PlatformMemoryHint(regions, gated_.data(), gated_.capacity() * sizeof(GatedLoudness));
    for (const GatedLoudness& g : gated_)
        g.MLock(regions);
    if (!truePeaks_.empty())
        PlatformMemoryHint(regions, truePeaks_.data(), truePeaks_.capacity() * sizeof(TruePeakDetector));
    PlatformMemoryHint(regions, peaks_.get(), size_t(channelCount_ > 0 ? channelCount_ : 1) * sizeof(float));
}

} // namespace PN
