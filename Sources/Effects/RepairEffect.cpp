/*
 * Replaces the selected ranges of a sound by samples computed from their surroundings. The node
 * builds a RepairData over its dependency's data; a read there walks the ranges laid end to end,
 * has each range it touches repaired as a whole, keeps the last one per channel, and copies out
 * the slice asked for. The repair takes a straight line, a prediction fill or a spectral
 * reconstruction, depending on the context and the length of the gap. The reconstruction starts
 * from the prediction fill and is blended with it at the edges. One mutex covers the kept ranges
 * and the computing of them.
 */
#include "Effects/RepairEffect.h"

#include "Effects/GapFill.h"
#include "Utils/Assert.h"
#include "Utils/Serial.h"

extern "C" {
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace PN {

namespace {

// A forward and an inverse complex FFT of one size over one work buffer of
// interleaved (re, im) floats, both transforms in place.
class RepairFFT {
public:
    // Throws when either transform cannot be set up, so a finished object has both.
    explicit RepairFFT(int size) : size_(size), work_(2 * size_t(size))
    {
        // Neither direction is normalised: a forward and an inverse transform together multiply
        // the data by the size, which the caller has to divide out.
        const float scale = 1.0f;
        // In place because both transforms read and write work_; unaligned because a std::vector
        // of floats does not promise the alignment that vector instructions want.
        const uint64_t flags = AV_TX_INPLACE | AV_TX_UNALIGNED;
        if (av_tx_init(&forward_, &forwardFn_, AV_TX_FLOAT_FFT, 0, size, &scale, flags) < 0 || !forward_)
            throw std::runtime_error("av_tx_init, forward FFT");
        if (av_tx_init(&inverse_, &inverseFn_, AV_TX_FLOAT_FFT, 1, size, &scale, flags) < 0 || !inverse_) {
            // The destructor does not run for a constructor that throws, so the forward context
            // has to be released here.
            av_tx_uninit(&forward_);
            throw std::runtime_error("av_tx_init, inverse FFT");
        }
    }
    ~RepairFFT()
    {
        av_tx_uninit(&forward_);
        av_tx_uninit(&inverse_);
    }
    // A copy would release the same two contexts a second time.
    RepairFFT(const RepairFFT&) = delete;
    RepairFFT& operator=(const RepairFFT&) = delete;

    float* Work() { return work_.data(); }
    // The stride is given in bytes: one complex sample of two floats.
    void Forward() { forwardFn_(forward_, work_.data(), work_.data(), 2 * sizeof(float)); }
    void Inverse() { inverseFn_(inverse_, work_.data(), work_.data(), 2 * sizeof(float)); }

private:
    int size_;
    std::vector<float> work_;
    AVTXContext* forward_ = nullptr;
    AVTXContext* inverse_ = nullptr;
    av_tx_fn forwardFn_ = nullptr;
    av_tx_fn inverseFn_ = nullptr;
};

void StraightLine(float a, float b, float* out, SampleTime gap)
{
    // Both ends are reached: from 0 to 1 over three samples gives 0, 0.5, 1. A single sample takes
    // the mean, as gap - 1 would divide by zero.
    for (SampleTime i = 0; i < gap; ++i) {
        const float t = gap == 1 ? 0.5f : float(i) / float(gap - 1);
        out[i] = (1.0f - t) * a + t * b;
    }
}

// Whether a short prediction fill dies away in the middle of the gap, which
// calls for the spectral reconstruction instead.
bool FillFadesOut(const float* fill, SampleTime gap)
{
    // Compares the level of the two outer fifths with that of the middle fifth: in a gap of 100,
    // samples 0 to 19 and 80 to 99 against 40 to 59. Below five samples o is 0 and the answer is
    // no.
    const SampleTime o = gap / 5;
    double edge = 0.0;
    for (SampleTime i = 0; i < o; ++i)
        edge += double(fill[i]) * fill[i] + double(fill[gap - 1 - i]) * fill[gap - 1 - i];
    const double edgeRms = o > 0 ? std::sqrt(edge / double(2 * o)) : 0.0;
    const SampleTime u = 2 * gap / 5;
    const SampleTime v = 3 * gap / 5;
    double mid = 0.0;
    for (SampleTime i = u; i < v; ++i)
        mid += double(fill[i]) * fill[i];
    const double midRms = v > u ? std::sqrt(mid / double(v - u)) : 0.0;
    // The middle counts as faded below a fifth of the edge level, about 14 dB down; the floor
    // keeps a fill with practically silent edges from counting.
    return edgeRms > 1e-6 && midRms < 0.2 * edgeRms;
}

// The iterative reconstruction of the gap between `left` and `right` (the
// context), starting from the prediction fill `d`; the result goes to `out`.
void SpectralReconstruction(const std::vector<float>& left, const std::vector<float>& right,
                            std::vector<float>& d, float* out, double rate)
{
    const SampleTime L = SampleTime(left.size());
    const SampleTime R = SampleTime(right.size());
    const SampleTime G = SampleTime(d.size());
    const SampleTime mc = std::min(L, R);
    // The longest of the four windows that fits into the shorter context, or 64 when none does:
    // 400 frames of context give 256.
    const int N = mc > 511 ? 512 : mc > 255 ? 256 : mc > 127 ? 128 : 64;
    // Successive frames start a quarter window apart, so each overlaps the next by three quarters.
    const int H = N / 4;
    // The input is real, so the bins up to N / 2 hold everything; the others are rebuilt as mirror
    // images before the inverse.
    const int K = N / 2 + 1;
    const SampleTime S = L + G + R;

    std::vector<float> W;
    W.reserve(size_t(S));
    W.insert(W.end(), left.begin(), left.end());
    W.insert(W.end(), d.begin(), d.end());
    W.insert(W.end(), right.begin(), right.end());
    // Keeps the untouched context, which is put back after every pass.
    const std::vector<float> O = W;

    std::vector<float> w(static_cast<size_t>(N));
    for (int j = 0; j < N; ++j)
        w[size_t(j)] = float((1.0 - std::cos(2.0 * std::numbers::pi * j / double(N - 1))) / 2.0);

    RepairFFT fft(N);

    // With S = 2000, N = 512 and H = 128 there are 12 frames, covering 1920 samples; the last 80
    // lie in no frame.
    const SampleTime F = S < N ? 0 : 1 + (S - N) / H;
    if (S < N || F < 3) {
        std::copy(d.begin(), d.end(), out);
        return;
    }
    // A frame is missing when it overlaps the gap by at least one sample: frame k spans k * H up
    // to k * H + N, the gap L up to L + G.
    std::vector<char> missing(static_cast<size_t>(F));
    for (SampleTime k = 0; k < F; ++k)
        missing[size_t(k)] = L - N < k * H && k * H < L + G;
    // For each frame the nearest one before and after that holds context only, or -1 where there
    // is none.
    std::vector<SampleTime> prev(static_cast<size_t>(F)), next(static_cast<size_t>(F));
    for (SampleTime k = 0, last = -1; k < F; ++k) {
        if (!missing[size_t(k)])
            last = k;
        prev[size_t(k)] = last;
    }
    for (SampleTime k = F - 1, last = -1; k >= 0; --k) {
        if (!missing[size_t(k)])
            last = k;
        next[size_t(k)] = last;
    }

    std::vector<float> magnitude(static_cast<size_t>(F) * K), phase(static_cast<size_t>(F) * K);
    std::vector<float> Y(static_cast<size_t>(S)), Z(static_cast<size_t>(S));
    // Each pass keeps the phases of the current estimate, imposes interpolated magnitudes on the
    // missing frames and turns the result back into samples. The number of passes is fixed; there
    // is no test for convergence.
    for (int iteration = 0; iteration < 30; ++iteration) {
        for (SampleTime k = 0; k < F; ++k) {
            float* work = fft.Work();
            for (int j = 0; j < N; ++j) {
                work[2 * j] = W[size_t(k * H + j)] * w[size_t(j)];
                work[2 * j + 1] = 0.0f;
            }
            fft.Forward();
            for (int j = 0; j < K; ++j) {
                const float re = work[2 * j], im = work[2 * j + 1];
                magnitude[size_t(k) * K + j] = std::sqrt(re * re + im * im);
                phase[size_t(k) * K + j] = std::atan2(im, re);
            }
        }
        for (SampleTime k = 0; k < F; ++k) {
            if (!missing[size_t(k)])
                continue;
            const SampleTime p = prev[size_t(k)], n = next[size_t(k)];
            float* m = &magnitude[size_t(k) * K];
            if (p >= 0 && n >= 0) {
                // With p = 10, n = 18 and k = 12, t is 0.25: three quarters of frame 10 and one
                // quarter of frame 18. Frames p and n are not missing themselves, so this loop
                // never alters what it reads from.
                const float t = float(k - p) / float(n - p);
                const float* mp = &magnitude[size_t(p) * K];
                const float* mn = &magnitude[size_t(n) * K];
                for (int j = 0; j < K; ++j)
                    m[j] = (1.0f - t) * mp[j] + t * mn[j];
            } else if (p >= 0 || n >= 0) {
                // Only one side has a frame of pure context, so its magnitudes are held; with
                // neither side the measured ones stay.
                const float* from = &magnitude[size_t(p >= 0 ? p : n) * K];
                std::copy(from, from + K, m);
            }
        }
        std::fill(Y.begin(), Y.end(), 0.0f);
        std::fill(Z.begin(), Z.end(), 0.0f);
        for (SampleTime k = 0; k < F; ++k) {
            float* work = fft.Work();
            for (int j = 0; j <= N / 2; ++j) {
                const float mag = magnitude[size_t(k) * K + j];
                const float ph = phase[size_t(k) * K + j];
                work[2 * j] = mag * std::cos(ph);
                work[2 * j + 1] = mag * std::sin(ph);
            }
            // Conjugate mirror bins make the inverse real. Bins 0 and N / 2 have no partner.
            for (int j = 1; j < N / 2; ++j) {
                work[2 * (N - j)] = work[2 * j];
                work[2 * (N - j) + 1] = -work[2 * j + 1];
            }
            fft.Inverse();
            for (int j = 0; j < N; ++j) {
                const float y = work[2 * j] / float(N);
                // The window is applied a second time here, after its use before the forward
                // transform, so Z sums its squares and the division below undoes both.
                Y[size_t(k * H + j)] += y * w[size_t(j)];
                Z[size_t(k * H + j)] += w[size_t(j)] * w[size_t(j)];
            }
        }
        for (SampleTime n = 0; n < S; ++n) {
            // Where the windows add up to almost nothing, as at sample 0 and behind the last
            // frame, the former value stays instead of a division by nearly zero.
            float y = Z[size_t(n)] > 1e-8f ? Y[size_t(n)] / Z[size_t(n)] : W[size_t(n)];
            if (n < L || n >= L + G)
                y = O[size_t(n)];
            W[size_t(n)] = y;
        }
    }

    std::vector<float> q(W.begin() + L, W.begin() + L + G);
    // Both versions get the neighbouring samples at their ends, so the blend below cannot move the
    // joints.
    q.front() = d.front() = left.back();
    q.back() = d.back() = right.front();
    std::copy(q.begin(), q.end(), out);
    // The blend takes 3 ms, 132 samples at 44100 Hz, but at most half the gap, so the two blends
    // do not overlap.
    const int Nf = std::min(int(0.003 * rate), int(G / 2));
    const int nb = Nf < 2 ? 1 : Nf;
    for (int i = 0; i < nb; ++i) {
        const float phi = Nf < 2 ? float(std::numbers::pi) : float(std::numbers::pi) * (float(i) / float(nb - 1));
        // t rises from 0 to 1, leading from the prediction into the reconstruction at the start;
        // t2 falls from 1 to 0 and leads back at the end.
        const float t = (1.0f - std::cos(phi)) / 2.0f;
        out[i] = (1.0f - t) * d[size_t(i)] + t * q[size_t(i)];
        const float t2 = (1.0f + std::cos(phi)) / 2.0f;
        const size_t e = size_t(G - nb + i);
        out[e] = (1.0f - t2) * d[e] + t2 * q[e];
    }
}

} // namespace

RepairEffect::RepairEffect(const SoundEffectPtr& dependency, const MCEnsemble& area)
    : CachedSoundEffect(dependency, area, true, false)
{
    // The check below dereferences the dependency, so a null one has to leave first.
    if (!dependency)
        return;
    PN_ASSERT(area.ChannelCount() == dependency->ChannelCount())
        .Value("area.ChannelCount()", area.ChannelCount())
        .Value("ChannelCount()", dependency->ChannelCount());
}

RepairEffect::RepairEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
}

SoundDataPtr RepairEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    return std::make_shared<RepairData>(Dependency()->BuildSoundData(built, player), Area());
}

void RepairEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    value.Member("id").Set("repair");
}

// The base is initialised before source_ takes over the pointer, so the calls on source here still
// find it.
RepairData::RepairData(SoundDataPtr source, const MCEnsemble& area)
    : SoundData(source->FrameRate(), source->ChannelCount(), [&] {
          // The area is clipped to the source's channels: what lies outside
          // them has nothing to be repaired from.
          MCEnsemble clipped = area;
          clipped.SetChannelCount(source->ChannelCount());
          return clipped.ChannelLengths();
      }())
    , source_(std::move(source))
    , area_(area)
    , memo_(size_t(ChannelCount()))
{
    // Must match the clipping in the lengths given to the base, or reads would walk other ranges
    // than the lengths promise.
    area_.SetChannelCount(ChannelCount());
}

// To be called with memoMutex_ held. The reference is good until another range of the same channel
// is asked for.
const std::vector<float>& RepairData::RepairedRange(int channel, int index, SampleTime ctx)
{
    Repaired& memo = memo_[size_t(channel)];
    if (memo.index != index) {
        const Range r = area_.Channel(channel).Ranges()[size_t(index)];
        // Cleared during the work, so that a repair ended by an exception is not taken for a
        // finished one.
        memo.index = -1;
        memo.samples.assign(size_t(r.Length()), 0.0f);
        RepairRange(channel, r, ctx, memo.samples.data());
        memo.index = index;
    }
    return memo.samples;
}

// Positions count through the joined ranges. For [100, 110) and [200, 230), 20 samples from
// position 5 are the last 5 of the first range and the first 15 of the second. Past the end fewer
// samples are returned than asked for.
int RepairData::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    const auto& ranges = area_.Channel(channel).Ranges();
    if (ranges.empty() || count <= 0)
        return 0;
    const SampleTime ctx = SampleTime(FrameRate() * 0.05);
    std::lock_guard<std::mutex> guard(memoMutex_);
    SampleTime e = 0;
    SampleTime copied = 0;
    for (size_t i = 0; i < ranges.size() && copied < count; ++i) {
        const SampleTime len = ranges[i].Length();
        if (first < e + len) {
            const SampleTime l = first > e ? first - e : 0;
            const SampleTime n = std::min(count - copied, len - l);
            const std::vector<float>& repaired = RepairedRange(channel, int(i), ctx);
            std::copy_n(repaired.begin() + l, n, out + copied);
            copied += n;
            first = e + l + n;
        }
        e += len;
    }
    return int(copied);
}

void RepairData::RepairRange(int channel, Range range, SampleTime ctx, float* out)
{
    const SampleTime A = range.begin, B = range.end, G = B - A;
    if (G <= 0)
        return;
    const double rate = FrameRate();
    const SampleTime sourceFrames = source_->FrameCount(channel);

    // Near the start there are only A frames before the gap, so the context shrinks to that, down
    // to none.
    const SampleTime L = std::clamp<SampleTime>(std::min(A, ctx), 0, sourceFrames);
    std::vector<float> left(static_cast<size_t>(L), 0.0f);
    if (L > 0)
        source_->GetSamplesForChannel(channel, left.data(), A - L, L);
    // With 10000 source frames, B = 9000 and ctx = 2205, the right side gets 1000 frames.
    const SampleTime R = std::max<SampleTime>(std::min(B + ctx, sourceFrames) - B, 0);
    std::vector<float> right(static_cast<size_t>(R), 0.0f);
    if (R > 0)
        source_->GetSamplesForChannel(channel, right.data(), B, R);

    const int p = PredictionOrder(rate);
    const SampleTime T = p + 1;
    // Each side needs more samples than the prediction order; an empty side counts as silence for
    // the line.
    if (L < T || R < T) {
        StraightLine(L > 0 ? left.back() : 0.0f, R > 0 ? right.front() : 0.0f, out, G);
        return;
    }
    const SampleTime shortGap = SampleTime(0.02 * rate);
    std::vector<float> d(static_cast<size_t>(G));
    PredictGap(left.data(), L, right.data(), R, d.data(), G, rate);
    // Below 20 ms, 882 frames at 44100 Hz, the prediction is the result unless it fades out; gaps
    // of up to 9 samples are not tested for that. Otherwise it becomes the starting estimate.
    if (G < shortGap && (G <= 9 || !FillFadesOut(d.data(), G))) {
        std::copy(d.begin(), d.end(), out);
        return;
    }
    SpectralReconstruction(left, right, d, out, rate);
}

} // namespace PN
