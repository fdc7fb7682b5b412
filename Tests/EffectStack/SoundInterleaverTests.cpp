// The sound interleaver against a plain per-frame model written here: each
// output frame is worked out on its own from the ranges, the mode, the trim and
// the fades, and every way of reading (whole, in chunks of many sizes, channel
// by channel or interleaved) must give the model's frames.

#include "EffectStack/SoundInterleaver.h"
#include "EffectStack/support/GraphTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace PN;
using namespace PN::Testing;

namespace {

// One scenario. Ranges are half-open, in ascending order without overlap, and count output frames:
// the model adds up their lengths from left to right and takes the last end as the furthest one.
struct Case {
    const char* name;
    double rate;
    std::vector<PN::SampleTime> frames1; // per channel
    std::vector<PN::SampleTime> frames2;
    std::vector<std::vector<Range>> area;
    // True lays the second data over the first in place; false pushes the first data apart to make
    // room.
    bool replace;
    PN::SampleTime trim;
    bool fade;
};

std::vector<std::vector<float>> Channels(const std::vector<PN::SampleTime>& frames, float base)
{
    std::vector<std::vector<float>> channels;
    // RampChannels gives all its channels one length, so each channel is taken from a set of its
    // own: c + 1 channels are made and the last is kept.
    for (size_t c = 0; c < frames.size(); ++c)
        channels.push_back(RampChannels(int(c) + 1, frames[c], base)[c]);
    return channels;
}

float At(const std::vector<float>& samples, PN::SampleTime frame)
{
    // Frames outside the data read as silence, negative ones included; the fade out of an
    // insertion can ask for those.
    return frame >= 0 && frame < PN::SampleTime(samples.size()) ? samples[size_t(frame)] : 0.0f;
}

float Blend(float processed, float dependency, double w)
{
    return static_cast<float>(processed * w + dependency * (1.0 - w));
}

// One channel of the output, frame by frame.
std::vector<float> Model(const Case& c, const std::vector<float>& d1, const std::vector<float>& d2,
                         const std::vector<Range>& ranges)
{
    PN::SampleTime length = PN::SampleTime(d1.size());
    // A range may reach past the first data: with 100 frames and [120,150) the output is 150 long,
    // and frames 100 to 119 are silent.
    if (c.replace && !ranges.empty())
        length = std::max(length, ranges.back().end);
    // Inserting adds what the trim leaves of the second data, whatever the ranges add up to: 100
    // frames plus 15 with a trim of 5 gives 110. With no ranges at all, 10 extra frames are still
    // counted.
    if (!c.replace)
        length += std::max<PN::SampleTime>(0, PN::SampleTime(d2.size()) - c.trim);
    const PN::SampleTime fade = static_cast<PN::SampleTime>(std::floor(c.rate / 100));

    std::vector<float> out(static_cast<size_t>(length));
    for (PN::SampleTime p = 0; p < length; ++p) {
        PN::SampleTime before = 0; // processed frames of the ranges before p
        bool inside = false;
        float v = 0;
        for (const Range& r : ranges) {
            // Earlier insertions delay the first data by their length. With insertions at [10,20)
            // and [30,40), frame 25 reads frame 15 of the first data, frame 35 reads frame 15 of
            // the second, and frame 45 reads frame 25 of the first.
            const PN::SampleTime shift = c.replace ? 0 : before;
            if (p >= r.begin && p < r.end) {
                inside = true;
                v = At(d2, c.trim + before + (p - r.begin));
                // Weights run from 1/(fade+1) to fade/(fade+1), so neither end is fully one side:
                // at 44.1 kHz from 1/442 to 441/442.
                if (c.fade && p < r.begin + fade)
                    v = Blend(v, At(d1, p - shift), double(p - r.begin + 1) / double(fade + 1));
                // This is no else branch: in a range shorter than two fades a frame can get both
                // blends, the second on the result of the first. For [500,800) with 441-frame
                // fades that is every frame.
                if (c.fade && p >= r.end - fade) {
                    // An insertion fades out towards the frames just before the point where the
                    // first data resumes. With [1000,2500), frame 2499 blends with frame 999, and
                    // frame 2500 then plays frame 1000. A replacement stays at the same position.
                    const PN::SampleTime leadUp = c.replace ? 0 : r.Length();
                    v = Blend(v, At(d1, p - shift - leadUp), 1.0 - double(p - (r.end - fade) + 1) / double(fade + 1));
                }
                break;
            }
            if (r.end <= p)
                before += r.Length();
        }
        if (!inside)
            v = At(d1, p - (c.replace ? 0 : before));
        out[size_t(p)] = v;
    }
    return out;
}

// The table covers the limits: no ranges, ranges at or past the end, too little second data (4
// frames for a range of 10 leave the last 6 silent), trims, and fades that overlap or reach before
// the start of the first data.
const Case kCases[] = {
    {"no ranges, replace", 44100, {100, 80}, {10, 10}, {{}, {}}, true, 0, false},
    {"no ranges, insert", 44100, {100, 80}, {10, 10}, {{}, {}}, false, 0, false},
    {"replace [10,20)", 44100, {100, 100}, {10, 30}, {{{10, 20}}, {{5, 15}, {40, 60}}}, true, 0, false},
    {"replace past the end", 44100, {100, 100}, {50, 50}, {{{100, 150}}, {{60, 110}}}, true, 0, false},
    {"replace with a gap after the end", 44100, {100}, {30}, {{{120, 150}}}, true, 0, false},
    {"replace, processed data too short", 44100, {100}, {4}, {{{10, 20}}}, true, 0, false},
    {"insert [10,20)", 44100, {100}, {10}, {{{10, 20}}}, false, 0, false},
    {"insert two ranges", 44100, {100, 90}, {20, 20}, {{{10, 20}, {30, 40}}, {{0, 5}, {50, 65}}}, false, 0, false},
    {"insert, trim 5", 44100, {100}, {15}, {{{10, 20}}}, false, 5, false},
    {"replace, trim 5", 44100, {100}, {15}, {{{10, 20}}}, true, 5, false},
    {"replace, fades at 44.1 kHz", 44100, {5000, 5000}, {2000, 3000}, {{{1000, 3000}}, {{100, 400}, {4000, 5000}}}, true, 0, true},
    {"insert, fades at 22.05 kHz", 22050, {3000}, {1500}, {{{1000, 2500}}}, false, 0, true},
    {"insert, fades near the start", 44100, {3000}, {1000}, {{{100, 1100}}}, false, 0, true},
    {"fades longer than the range", 44100, {2000}, {300}, {{{500, 800}}}, true, 0, true},
    {"insert fades, two ranges, trim", 48000, {4000, 4000}, {3000, 3000}, {{{200, 1000}, {1500, 3000}}, {{0, 2000}}}, false, 300, true},
};

} // namespace

TEST(SoundInterleaver, MatchesThePerFrameModelHoweverItIsRead)
{
    for (const Case& c : kCases) {
        const auto d1 = Channels(c.frames1, 0.0f);
        const auto d2 = Channels(c.frames2, 10.0f);
        MCEnsemble area(int(c.area.size()));
        for (size_t ch = 0; ch < c.area.size(); ++ch)
            area.Channel(int(ch)) = Ensemble::FromRanges(c.area[ch]);
        SoundInterleaver data(std::make_shared<MemoryData>(c.rate, d1), std::make_shared<MemoryData>(c.rate, d2), area,
                              c.replace, c.trim, c.fade);
        ASSERT_EQ(data.ChannelCount(), int(d1.size())) << c.name;

        std::vector<std::vector<float>> model;
        for (size_t ch = 0; ch < d1.size(); ++ch) {
            model.push_back(Model(c, d1[ch], d2[ch], c.area[ch]));
            ASSERT_EQ(data.FrameCount(int(ch)), PN::SampleTime(model[ch].size())) << c.name << ", channel " << ch;
        }

        // One frame at a time, sizes that cut across range edges, the length of a fade at 44.1
        // kHz, and a size beyond each channel here, which reads it in one request.
        for (PN::SampleTime chunk : {PN::SampleTime(1), PN::SampleTime(7), PN::SampleTime(441), PN::SampleTime(1000), PN::SampleTime(100000)}) {
            for (int ch = 0; ch < data.ChannelCount(); ++ch) {
                const std::vector<float>& expected = model[size_t(ch)];
                // Eight spare frames hold a marker value, so a write just beyond the last request
                // becomes visible.
                std::vector<float> got(expected.size() + 8, -99.0f);
                for (PN::SampleTime p = 0; p < PN::SampleTime(expected.size()); p += chunk) {
                    const PN::SampleTime n = std::min(chunk, PN::SampleTime(expected.size()) - p);
                    ASSERT_EQ(data.GetSamplesForChannel(ch, got.data() + p, p, n), n) << c.name << " at " << p;
                }
                for (size_t f = 0; f < expected.size(); ++f)
                    ASSERT_NEAR(got[f], expected[f], 1e-6) << c.name << ", channel " << ch << ", frame " << f
                                                           << ", chunk " << chunk;
                EXPECT_EQ(got[expected.size()], -99.0f) << c.name; // nothing written past the request
            }
        }

        // Interleaved, in chunks that straddle range edges; short channels read as silence.
        const int channels = data.ChannelCount();
        // Channels can differ in length; the interleaved read runs to the longest, and At supplies
        // the silence expected of the others.
        const PN::SampleTime total = data.MaxFrameCount();
        std::vector<float> frames(size_t(333 * channels));
        for (PN::SampleTime p = 0; p < total; p += 333) {
            const PN::SampleTime n = std::min<PN::SampleTime>(333, total - p);
            ASSERT_EQ(data.GetSamples(frames.data(), p, n), n) << c.name;
            for (PN::SampleTime f = 0; f < n; ++f)
                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_NEAR(frames[size_t(f * channels + ch)], At(model[size_t(ch)], p + f), 1e-6)
                        << c.name << ", interleaved frame " << p + f << ", channel " << ch;
        }
    }
}

TEST(SoundInterleaver, CrossFadesLastAHundredthOfASecond)
{
    struct FadeCase {
        double rate;
        PN::SampleTime length;
    } cases[] = {{44100, 441}, {22050, 220}, {8000, 80}, {99, 0}};
    // At 99 Hz a hundredth of a second is less than a frame, so no fade is made and each frame of
    // the range is a plain 1.
    for (const FadeCase& c : cases) {
        // Silence overlaid with a constant: the blended frames are the fades.
        auto silence = std::make_shared<MemoryData>(c.rate, std::vector<std::vector<float>>{std::vector<float>(5000)});
        auto ones = std::make_shared<MemoryData>(c.rate, std::vector<std::vector<float>>{std::vector<float>(2000, 1.0f)});
        SoundInterleaver data(silence, ones, MCEnsemble(1, Ensemble::FromRanges({{1000, 3000}})), true, 0, true);
        std::vector<float> out(5000);
        ASSERT_EQ(data.GetSamplesForChannel(0, out.data(), 0, 5000), 5000);
        // No blended frame reaches 1, because the greatest weight is length/(length+1), so
        // counting values below 1 counts the two fades: 882 frames at 44.1 kHz.
        const auto blended = std::count_if(out.begin() + 1000, out.begin() + 3000, [](float v) { return v < 1.0f; });
        EXPECT_EQ(blended, 2 * c.length) << c.rate;
        if (c.length > 0) {
            EXPECT_FLOAT_EQ(out[1000], 1.0f / float(c.length + 1)) << c.rate;
            EXPECT_FLOAT_EQ(out[size_t(1000 + c.length - 1)], float(c.length) / float(c.length + 1)) << c.rate;
            EXPECT_FLOAT_EQ(out[2999], 1.0f / float(c.length + 1)) << c.rate;
        }
        EXPECT_EQ(out[999], 0.0f);
        EXPECT_EQ(out[3000], 0.0f);
    }
}

TEST(SoundInterleaver, ShortReadOfEitherDataEndsTheRequest)
{
    struct ShortCase {
        const char* name;
        int which; // 1: data1 fails, 2: data2 fails
        PN::SampleTime at;
        // A failure at frame 5 of the second data comes 5 frames into the range that starts at 10,
        // so 15 frames are delivered.
        PN::SampleTime expected; // frames delivered for [0, 100)
    } cases[] = {
        {"data1 before the range", 1, 5, 5},
        {"data1 after the range", 1, 50, 50}, // frames 10..29 come from data2
        {"data2 inside the range", 2, 5, 15},
    };
    for (const ShortCase& c : cases) {
        auto d1 = std::make_shared<MemoryData>(44100, RampChannels(1, 100));
        // Twenty frames fill [10,30) exactly, so the range itself is no cause of a short read.
        auto d2 = std::make_shared<MemoryData>(44100, RampChannels(1, 20, 10.0f));
        (c.which == 1 ? d1 : d2)->SetShortReadAt(c.at);
        SoundInterleaver data(d1, d2, MCEnsemble(1, Ensemble::FromRanges({{10, 30}})), true, 0, false);
        std::vector<float> out(100);
        EXPECT_EQ(data.GetSamplesForChannel(0, out.data(), 0, 100), c.expected) << c.name;
    }
}

TEST(SoundInterleaver, MissingDataIsRefused)
{
    auto d = std::make_shared<MemoryData>(44100, RampChannels(1, 10));
    EXPECT_THROW(SoundInterleaver(d, nullptr, MCEnsemble(1), true, 0, false), std::invalid_argument);
    EXPECT_THROW(SoundInterleaver(nullptr, d, MCEnsemble(1), true, 0, false), std::invalid_argument);

    // An area with too few channels is reported; the missing channels read data1.
    AssertionCapture assertions;
    auto stereo = std::make_shared<MemoryData>(44100, RampChannels(2, 10));
    // The mismatch is reported without an exception, so the object can still be read afterwards.
    // Only channel 0 has a range.
    SoundInterleaver data(stereo, stereo, MCEnsemble(1, Ensemble::FromRanges({{0, 5}})), true, 0, false);
    EXPECT_EQ(assertions.Expressions(), (std::vector<std::string>{"area.ChannelCount() == data1->ChannelCount()"}));
    float sample = 0;
    ASSERT_EQ(data.GetSamplesForChannel(1, &sample, 7, 1), 1);
    EXPECT_FLOAT_EQ(sample, Ramp(1, 7));
}
