/*
 * Finds onsets by running a detector over the data until it has no full block left or, for a
 * single search, until a position late enough turns up. Each step tops up a per-channel history,
 * measures the band energies with shared kernels, compares them with the band references and moves
 * an onset counter, then shifts the history by half a window. The steps depend on the state left
 * by earlier ones, so a detector only moves forward. When an onset closes, EndOnset judges its
 * strength and records its position.
 */
#include "SoundFile/Transients.h"

#include <algorithm>
#include <cmath>

namespace PN {
namespace {

// A raised reference is held for the next three steps and decays from the fourth, since its age
// starts at 1. It then shrinks on each idle step that brings no higher energy: 10, 7, 4.9.
constexpr int kHoldSteps = 4;
constexpr float kDecay = 0.7f;
constexpr float kMinStrength = 7.0f;
// Longer rises than this are swells, not transients.
constexpr int kMaxOnsetSteps = 400;

struct BandKernel {
    int length;
    int firstStart;             // where the first window starts in the history
    std::vector<int> starts;    // every window's start
    std::vector<float> re, im;  // the kernel, stored reversed
};

struct FilterBank {
    BandKernel bands[TransientDetector::kBands];
};

// Each kernel is a raised-cosine window times a complex wave with a whole number of cycles in its
// length, so a band is centred at cycles / length of the frame rate: 3/256 for the second row, 1/3
// for the last.
FilterBank MakeFilterBank()
{
    struct Row {
        int length, cycles;
        float gain;
    } const rows[TransientDetector::kBands] = {
        {256, 1, 0.01562f}, {256, 3, 0.01562f}, {256, 5, 0.01562f}, {212, 6, 0.01886f},
        {150, 6, 0.01885f}, {106, 6, 0.02179f}, {76, 6, 0.02360f},  {54, 6, 0.02634f},
        {38, 6, 0.03047f},  {26, 6, 0.03667f},  {18, 6, 0.04458f},
    };
    FilterBank bank;
    for (int b = 0; b < TransientDetector::kBands; ++b) {
        const Row& row = rows[b];
        BandKernel& k = bank.bands[b];
        k.length = row.length;
        k.re.resize(static_cast<size_t>(row.length));
        k.im.resize(static_cast<size_t>(row.length));
        for (int n = 0; n < row.length; ++n) {
            // Single precision throughout, with the constant as the filters were tuned.
            const float a = (6.28318f / static_cast<float>(row.length)) * static_cast<float>(n);
            const float w = (0.5f - 0.5f * std::cos(a)) * row.gain;
            // Reversed, so that a plain dot product with the history, oldest frame first, computes
            // the convolution.
            const size_t k_ = static_cast<size_t>(row.length - 1 - n);
            k.re[k_] = w * std::cos(static_cast<float>(row.cycles) * a);
            k.im[k_] = w * std::sin(static_cast<float>(row.cycles) * a);
        }
        // Band 3's single window sits in the middle of the history.
        k.firstStart = b == 3 ? (TransientDetector::kWindow - row.length) / 2 : 0;
        // Windows advance by half their length: 150 frames gives starts 0 and 75. For band 3 this
        // limit is 66, past the last start that fits, 44; only its step of 106 from 22 keeps a
        // second window from reading beyond the history. Changing lengths or steps needs care
        // here.
        const int last = k.firstStart + TransientDetector::kWindow - row.length;
        for (int s = k.firstStart; s <= last; s += row.length / 2)
            k.starts.push_back(s);
    }
    return bank;
}

// Built by the first search of the process; the initialisation of a local
// static is thread-safe, so concurrent first searches wait for one build.
const FilterBank& Bank()
{
    static const FilterBank bank = MakeFilterBank();
    return bank;
}

// Adds the squared magnitude of each window's response. Using both the real and the imaginary part
// makes the result largely independent of the phase of the sound.
float BandEnergy(const BandKernel& k, const float* history)
{
    float energy = 0;
    for (int start : k.starts) {
        const float* h = history + start;
        float re = 0, im = 0;
        for (int i = 0; i < k.length; ++i) {
            re += h[i] * k.re[static_cast<size_t>(i)];
            im += h[i] * k.im[static_cast<size_t>(i)];
        }
        energy += re * re + im * im;
    }
    return energy;
}

} // namespace

// data_ is declared before channelCount_, so it already holds the pointer when the count is read.
// The release level is lower than the opening one, 1.2 for a threshold of 1.5, so that a small dip
// does not end an onset.
TransientDetector::TransientDetector(SoundDataPtr data, SampleTime start, float threshold)
    : data_(std::move(data)), channelCount_(data_->ChannelCount()), threshold_(threshold),
      releaseThreshold_(0.8f * threshold)
{
    // Integer division rounds down to the hop grid: 1,000 becomes 7 * 128 = 896.
    start = std::max<SampleTime>(start, 0) / kHop * kHop;
    blockStart_ = nextRead_ = start;
    history_.assign(static_cast<size_t>(channelCount_) * kWindow, 0.0f);
    bands_.assign(static_cast<size_t>(channelCount_) * kBands, Band{});
}

// The first call fills all 256 frames, later ones only the 128 that the shift in Step freed. The
// length check comes before any change, so a refused read leaves the state as it was, and a tail
// too short for a block is not analysed.
bool TransientDetector::ReadBlock()
{
    const int needed = kWindow - fillOffset_;
    if (nextRead_ + needed > data_->MaxFrameCount())
        return false;
    for (int c = 0; c < channelCount_; ++c) {
        float* to = history_.data() + static_cast<size_t>(c) * kWindow + fillOffset_;
        const int got = std::max(data_->GetSamplesForChannel(c, to, nextRead_, needed), 0);
        std::fill(to + got, to + needed, 0.0f); // a channel shorter than the longest
    }
    blockStart_ = nextRead_;
    nextRead_ += needed;
    fillOffset_ = kWindow;
    return true;
}

bool TransientDetector::Step()
{
    if (!ReadBlock())
        return false;
    const FilterBank& bank = Bank();
    float measure = 0;
    for (int c = 0; c < channelCount_; ++c) {
        const float* history = history_.data() + static_cast<size_t>(c) * kWindow;
        for (int b = 0; b < kBands; ++b) {
            Band& band = bands_[static_cast<size_t>(c * kBands + b)];
            const float energy = BandEnergy(bank.bands[b], history);
            float reference = band.reference;
            // Follows the reference while no onset is open and then freezes, leaving the level
            // from before the rise for EndOnset to compare with.
            if (onsetSteps_ == 0)
                band.onsetBase = reference;
            // Adds the relative rise, taken before any decay: energy 5 over reference 2 adds 1.5.
            // Falling bands add nothing. The tiny constant avoids division by zero, and makes
            // sound after a zero reference count as a huge rise.
            if (energy > reference)
                measure += energy / (reference + 1e-15f) - 1.0f;
            // During an onset the reference holds its peak.
            if (onsetSteps_ == 0 && band.age >= kHoldSteps)
                reference = kDecay * reference;
            if (energy > reference) {
                band.reference = energy;
                band.age = 1;
            } else {
                band.reference = reference;
                band.age += 1;
            }
            band.energy = energy;
        }
    }

    const int steps = onsetSteps_;
    if (steps == 0) {
        if (measure > threshold_) {
            onsetSteps_ = 1;
            // Every band restarts from its present energy, including those that fell, so the onset
            // lasts only while the levels keep climbing.
            for (Band& band : bands_) {
                band.reference = band.energy;
                band.age = 0;
            }
        }
    } else if (steps <= kMaxOnsetSteps) {
        if (measure >= releaseThreshold_)
            onsetSteps_ = steps + 1;
        else
            EndOnset();
    } else {
        // Rises that outlast the limit are dropped without being recorded.
        onsetSteps_ = 0;
    }

    for (int c = 0; c < channelCount_; ++c) {
        float* history = history_.data() + static_cast<size_t>(c) * kWindow;
        // Keeps the newer half as the older half of the next window, so successive windows overlap
        // by 128 frames.
        std::copy(history + kHop, history + kWindow, history);
    }
    fillOffset_ = kHop;
    return true;
}

void TransientDetector::EndOnset()
{
    const int steps = onsetSteps_;
    onsetSteps_ = 0;
    float sum = 0;
    for (const Band& band : bands_)
        if (band.reference > band.onsetBase)
            sum += 100.0f * std::pow(band.reference - band.onsetBase, 0.25f);
    // Averages over the channels but sums over the bands. In mono, one band rising by 0.0001 gives
    // 100 * 0.1 * 0.5 = 5, too weak to record; two such bands give 10 and pass.
    const float strength = (0.5f / static_cast<float>(channelCount_)) * sum;
    // Back to the block at which the onset opened.
    SampleTime position = blockStart_;
    // The counter holds the blocks passed since the opening: an onset opened at 1,280 and closed
    // at 1,536 has 2 steps, and 1,536 - 256 leads back to 1,280.
    if (position > kHop)
        position -= static_cast<SampleTime>(kHop) * steps;
    if (strength >= kMinStrength)
        transients_.push_back(position);
}

std::vector<SampleTime> ListTransients(const SoundDataPtr& data, float threshold)
{
    // Tested first because the detector's constructor dereferences the data.
    if (!data)
        return {};
    TransientDetector detector(data, 0, threshold);
    while (detector.Step()) {
    }
    return detector.Transients();
}

SampleTime NextTransient(const SoundDataPtr& data, SampleTime position, float threshold)
{
    if (!data)
        return position;
    // The early start is clamped at 0 and then rounded to the grid: position 5,000 starts the
    // search at 3,968.
    TransientDetector detector(data, std::max<SampleTime>(0, position - 1024), threshold);
    // Onsets found in the settling stretch before the position are passed over.
    while (detector.Transients().empty() || detector.Transients().back() <= position)
        if (!detector.Step())
            break;
    const auto& found = detector.Transients();
    // The loop may also have ended for lack of data, with nothing found or only onsets up to the
    // position, so the last one is checked again.
    return !found.empty() && found.back() > position ? found.back() : position;
}

} // namespace PN
