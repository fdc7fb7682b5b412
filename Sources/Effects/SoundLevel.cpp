/*
 * Measures how loud a sound is in blocks of about 10 ms, and uses those levels to suggest a
 * threshold and to find silent stretches. AnalyzeSoundLevel must fill the record first, since the
 * other two functions read its levels without touching the samples. Block k stands for the frames
 * from k times the block length, so DetectSilences needs a node with the frame rate of the
 * analyzed data.
 */
#include "Effects/SoundLevel.h"

#include "SoundFile/LoudnessMeter.h"
#include "SoundFile/SoundData.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace PN {

// The fraction is cut off: 48000 Hz gives 480 frames, 22050 Hz gives 220.
int SoundLevelBlockLength(double frameRate)
{
    // Below 100 Hz a 10 ms block holds less than a frame: one frame per block
    // keeps the analysis going rather than dividing by 0.
    const int length = int(frameRate * 0.01);
    return length < 1 ? 1 : length;
}

void AnalyzeSoundLevel(const SoundDataPtr& data, sound_level_analyze& result,
                       const std::function<void(double)>& progress)
{
    result.frameCounts = data->FrameCounts();
    result.levels = std::make_shared<std::vector<float>>();
    std::vector<float>& levels = *result.levels;
    const int channels = data->ChannelCount();
    const int blockLength = SoundLevelBlockLength(data->FrameRate());
    const SampleTime total = data->MaxFrameCount();
    levels.reserve(size_t(total / blockLength + 1));

    // A filter carries state from frame to frame, so each channel needs its own pair.
    std::vector<BiquadFilter> shelves(size_t(channels), KWeightingShelf(data->FrameRate()));
    std::vector<BiquadFilter> highPasses(size_t(channels), KWeightingHighPass(data->FrameRate()));
    constexpr int ReadFrames = 4096;
    std::vector<float> buffer(size_t(ReadFrames) * size_t(std::max(channels, 1)));
    double sum = 0;
    int inBlock = 0;
    SampleTime position = 0;
    while (channels > 0) {
        const int read = data->GetSamples(buffer.data(), position, ReadFrames);
        if (read <= 0)
            break;
        const float* frame = buffer.data();
        for (int f = 0; f < read; ++f, frame += channels) {
            for (int c = 0; c < channels; ++c) {
                const double y = highPasses[size_t(c)].Process(shelves[size_t(c)].Process(frame[c]));
                sum += y * y;
            }
            // Blocks run on across reads, which is why the sum and the count live outside the
            // loop: 4096 frames hold 8 blocks of 480 and leave 256 for the next read.
            if (++inBlock == blockLength) {
                // The mean square over all channels in decibels: 0.01 gives -20, and digital
                // silence gives -infinity, which the readers of the levels allow for.
                levels.push_back(float(10 * std::log10(sum / (double(blockLength) * channels))));
                sum = 0;
                inBlock = 0;
            }
        }
        position += read;
        if (progress)
            progress(total > 0 ? double(position) / double(total) : 1.0);
    }
    // The last block is divided by the frames it really has, so a short one does not read as
    // quieter.
    if (inBlock > 0)
        levels.push_back(float(10 * std::log10(sum / (double(inBlock) * channels))));
}

double SoundLevelThreshold(const sound_level_analyze& record)
{
    const std::vector<float>& levels = *record.levels;
    if (levels.empty())
        return 0;
    int64_t low = 0;
    std::map<int, int64_t> histogram;
    for (float level : levels) {
        if (!(level >= -130)) // -infinity and NaN too
            ++low;
        else
            ++histogram[int(level)];
    }
    if (histogram.empty())
        return 0;
    const int64_t n = int64_t(levels.size());
    // Finds the levels below which about 5% and 95% of the blocks lie, and returns their midpoint.
    // Blocks under -130 count toward the 5% but have no bin of their own.
    const int64_t q = n / 20;
    int64_t running = low;
    auto it = histogram.begin();
    for (; it != histogram.end(); ++it) {
        running += it->second;
        if (running >= q)
            break;
    }
    const int lowValue = it->first;
    int highValue = lowValue;
    for (; it != histogram.end(); ++it) {
        // The first bin is already in the running total.
        if (it->first != lowValue)
            running += it->second;
        if (running >= n - q) {
            highValue = it->first;
            break;
        }
    }
    // Integer division cuts toward 0: -60 and -21 give -40.
    return double((lowValue + highValue) / 2);
}

MCEnsemble DetectSilences(const sound_level_analyze& record, const SoundEffectPtr& node, float threshold,
                          float minSilence, float minSound, float lead, float tail)
{
    const double rate = node->FrameRate();
    const SampleTime block = SoundLevelBlockLength(rate);
    const std::vector<float>& levels = *record.levels;
    const Range whole{0, block * SampleTime(levels.size())};

    Ensemble silent;
    for (size_t k = 0; k < levels.size(); ++k)
        if (!(levels[k] > threshold)) // -infinity is silent for any threshold
            silent.Add({SampleTime(k) * block, SampleTime(k) * block + block});

    // Short silences go first, so the sounds on either side join before their own length is
    // tested.
    Ensemble longSilences;
    for (const Range& r : silent.Ranges())
        if (double(r.Length()) / rate >= minSilence)
            longSilences.Add(r);

    Ensemble sounds = Ensemble::FromRanges({whole});
    // The silences lie inside the whole, so the symmetrical difference is what remains of it.
    sounds.SymetricalDifference(longSilences);
    std::vector<Range> kept;
    for (const Range& r : sounds.Ranges())
        if (double(r.Length()) / rate >= minSound)
            kept.push_back(r);

    const SampleTime before = SampleTime(rate * lead);
    const SampleTime after = SampleTime(rate * tail);
    Ensemble widened;
    for (size_t i = 0; i < kept.size();) {
        Range r{kept[i].begin - before, kept[i].end + after};
        size_t j = i + 1;
        // With 100 frames of lead and 200 of tail, sounds at 1000 to 2000 and 2300 to 3000 meet at
        // 2200 and become 900 to 3200.
        while (j < kept.size() && r.end >= kept[j].begin - before)
            r.end = kept[j++].end + after;
        // A negative lead or tail can use up a whole sound.
        if (r.end > r.begin)
            widened.Add(r);
        i = j;
    }
    widened.IntersectRange(whole);

    Ensemble silences = Ensemble::FromRanges({whole});
    silences.SymetricalDifference(widened);
    if (whole.Empty())
        silences.Clear();

    MCEnsemble result(node->ChannelCount());
    for (int c = 0; c < result.ChannelCount(); ++c) {
        Ensemble channel = silences;
        const SampleTime length = size_t(c) < record.frameCounts.size() ? record.frameCounts[size_t(c)] : 0;
        // The last block may reach past the end, and channels may differ in length, so each is cut
        // to its own.
        channel.IntersectRange({0, length});
        result.Channel(c) = channel;
    }
    return result;
}

} // namespace PN
