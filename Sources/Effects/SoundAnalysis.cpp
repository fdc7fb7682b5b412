/*
 * Measures a sound in a single pass over its interleaved samples. Each block goes to the loudness
 * meter and then, frame by frame, into per-channel extremes, sums and a ring of running sums of
 * squares that yields the energy of every window length by one subtraction. During the pass the
 * window fields hold sums of squares; the closing loop turns them into RMS values and fills in
 * what needs the whole sound. A quick run has no meter and skips the ring and the squares.
 */
#include "Effects/SoundAnalysis.h"

#include "MetaData/ImportedFormat.h"
#include "SoundFile/LoudnessMeter.h"
#include "SoundFile/SoundData.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace PN {

const std::vector<int>& AnalysisWindowLengthsMs()
{
    static const std::vector<int> lengths{5, 10, 20, 50, 100, 200, 300, 500, 1000, 2000};
    return lengths;
}

std::vector<ChannelAnalysis> AnalyzeSound(const SoundEffectPtr& node, const std::function<bool(double)>& progress,
                                          bool quick)
{
    SoundDataPtr data = node->MakeSoundData(false);
    const int channels = data->ChannelCount();
    const std::vector<int>& lengthsMs = AnalysisWindowLengthsMs();
    const size_t windows = lengthsMs.size();
    constexpr float Largest = std::numeric_limits<float>::max();
    std::vector<ChannelAnalysis> result(size_t(std::max(channels, 0)));
    for (ChannelAnalysis& a : result) {
        a.minWindowRMS.assign(windows, Largest);
        a.maxWindowRMS.assign(windows, 0.0f);
    }
    if (channels <= 0)
        return result;

    const int bits = node->ImportedFormat().bitDepth;
    // The result is the highest positive value of signed samples at this depth: 16 bits give t =
    // 16384 and fullScale = 32767/32768. A depth below 2 is treated like 32 bits, where the value
    // rounds to 1.0 as a float.
    const double t = bits >= 2 ? std::ldexp(1.0, bits - 2) : std::ldexp(1.0, 30);
    const float fullScale = float((2 * t - 1) / t * 0.5);

    const float perMs = float(data->FrameRate() / 1000);
    std::vector<int64_t> windowFrames(windows);
    // Fractions of a frame are dropped. At 48000 Hz the 5 ms window is 240 frames and the 2000 ms
    // window, which sets the ring size, 96000.
    for (size_t j = 0; j < windows; ++j)
        windowFrames[j] = int64_t(float(lengthsMs[j]) * perMs);
    // At least one slot, so that the ring can be indexed even when the frame rate is too low for
    // the longest window to hold a frame.
    const int64_t ringSlots = std::max<int64_t>(windowFrames.back(), 1);

    std::unique_ptr<LoudnessMeter> meter;
    if (!quick)
        meter = std::make_unique<LoudnessMeter>(channels, data->FrameRate(), 0, true, true, false);
    // Running sums of squares per channel, one slot per frame of the longest window.
    std::vector<double> ring(size_t(ringSlots) * size_t(channels), 0.0);
    std::vector<double> sums(size_t(channels), 0.0), squares(size_t(channels), 0.0);

    constexpr int ReadFrames = 4096;
    std::vector<float> buffer(size_t(ReadFrames) * size_t(channels));
    const SampleTime total = data->MaxFrameCount();
    SampleTime position = 0;
    int64_t slot = 0;
    auto lastReport = std::chrono::steady_clock::now();
    for (;;) {
        const int read = data->GetSamples(buffer.data(), position, ReadFrames);
        if (read <= 0)
            break;
        if (meter)
            meter->Process(buffer.data(), read);
        for (int f = 0; f < read; ++f) {
            const SampleTime frame = position + f;
            const int64_t previous = slot == 0 ? ringSlots - 1 : slot - 1;
            for (int c = 0; c < channels; ++c) {
                const float x = buffer[size_t(f) * size_t(channels) + size_t(c)];
                ChannelAnalysis& a = result[size_t(c)];
                if (!quick) {
                    // The running sum up to and including this frame: the previous slot's sum plus
                    // the new square.
                    const double s = ring[size_t(previous) * size_t(channels) + size_t(c)] + double(x) * double(x);
                    for (size_t j = 0; j < windows; ++j) {
                        // No window is longer than the ring, so one wrap is enough; a
                        // modulo here was most of an analysis's time.
                        int64_t back = slot - windowFrames[j];
                        if (back < 0)
                            back += ringSlots;
                        // The sum now minus the sum one window ago is the energy of the window
                        // ending at this frame. Before a window has filled, the slot read still
                        // holds its initial 0, so d covers everything so far.
                        const float d = float(s - ring[size_t(back) * size_t(channels) + size_t(c)]);
                        // A partly filled window would pass for a quiet one, so the minimum waits:
                        // a window of 240 frames first counts at frame 239.
                        if (frame + 1 >= windowFrames[j])
                            a.minWindowRMS[j] = std::min(a.minWindowRMS[j], d);
                        a.maxWindowRMS[j] = std::max(a.maxWindowRMS[j], d);
                    }
                    // Stored after the window loop, because the longest window reads this same
                    // slot for the sum from one full ring ago.
                    ring[size_t(slot) * size_t(channels) + size_t(c)] = s;
                    squares[size_t(c)] += double(x) * double(x);
                }
                sums[size_t(c)] += x;
                // Compared before max and min take in x, otherwise no sample could exceed them.
                // The strict comparison keeps the first of several equal peaks.
                if (std::fabs(x) > a.max && std::fabs(x) > -a.min)
                    a.peakPosition = frame;
                a.max = std::max(a.max, x);
                a.min = std::min(a.min, x);
                if (x >= fullScale || x <= -1)
                    ++a.fullScaleCount;
            }
            slot = slot + 1 == ringSlots ? 0 : slot + 1;
        }
        position += read;
        if (progress) {
            const auto now = std::chrono::steady_clock::now();
            // The integer division gives 33 ms. A run that finishes sooner may never call
            // progress.
            if (now - lastReport > std::chrono::milliseconds(1000) / 30) {
                lastReport = now;
                if (!progress(total > 0 ? double(position) / double(total) : 1.0))
                    throw Interrupted();
            }
        }
    }
    for (int c = 0; c < channels; ++c) {
        ChannelAnalysis& a = result[size_t(c)];
        const double frames = double(total > 0 ? total : 1);
        a.dcOffset = float(sums[size_t(c)] / frames);
        // Replaces the starting values of the window fields with zeros and leaves before meter is
        // used, which is null in a quick run.
        if (quick) {
            a.minWindowRMS.assign(windows, 0.0f);
            a.maxWindowRMS.assign(windows, 0.0f);
            continue;
        }
        a.truePeak = meter->TruePeak(c);
        a.loudness = meter->IntegratedLoudness(c);
        a.rms = float(std::sqrt(squares[size_t(c)] / frames));
        for (size_t j = 0; j < windows; ++j) {
            // A minimum still at its starting value means the sound is shorter than the window;
            // both fields then take the RMS of the whole sound, as they do for a window of no
            // frames.
            if (a.minWindowRMS[j] == Largest || windowFrames[j] <= 0) {
                a.minWindowRMS[j] = a.maxWindowRMS[j] = a.rms;
            } else {
                a.minWindowRMS[j] = std::sqrt(std::max(a.minWindowRMS[j], 0.0f) / float(windowFrames[j]));
                a.maxWindowRMS[j] = std::sqrt(std::max(a.maxWindowRMS[j], 0.0f) / float(windowFrames[j]));
            }
        }
    }
    return result;
}

void RunSoundAnalysis(const SoundEffectPtr& node, SoundAnalysisResult& result,
                      const std::function<bool(double)>& progress, bool quick)
{
    // The assignment happens after AnalyzeSound has returned, so an exception from it cannot leave
    // result half replaced.
    result = AnalyzeSound(node, progress, quick);
}

} // namespace PN
