// Levels every 10 ms, the proposed threshold and the silent ranges.

#include "Effects/SoundLevel.h"
#include "Effects/support/EffectsTesting.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using PN::Testing::SamplesNode;

// Builds test signals from pieces of tone and silence, measures them with AnalyzeSoundLevel and
// checks the levels, the threshold proposed from them and the silences found with them. Tone,
// Silence and Join make the samples of one channel, and a SamplesNode holds one such list per
// channel. The record from Analyze has to exist before DetectSilences, which takes it together
// with the node it was measured on. The threshold tests skip the measuring and write the levels
// into a record directly.
std::vector<float> Tone(double rate, double seconds, double amplitude = 1.0, double frequency = 1000)
{
    std::vector<float> s(size_t(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate));
    return s;
}

std::vector<float> Silence(double rate, double seconds) { return std::vector<float>(size_t(rate * seconds), 0.0f); }

// The pieces meet without a fade, so the edges of the gaps lie at times that can be added up from
// the lengths.
std::vector<float> Join(const std::vector<std::vector<float>>& pieces)
{
    std::vector<float> all;
    for (const auto& p : pieces)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

PN::sound_level_analyze Analyze(const PN::SoundEffectPtr& node)
{
    PN::sound_level_analyze record;
    // Starts at 0 so that progress which is never reported fails the check, as does progress that
    // ends short of 1.
    double last = 0;
    PN::AnalyzeSoundLevel(node->MakeSoundData(false), record, [&](double done) { last = done; });
    EXPECT_EQ(last, 1.0);
    return record;
}

TEST(SoundLevel, OneLevelPer10msAndOneForTheRest)
{
    // At 44100 Hz a block is 441 frames: 44320 frames make 100 blocks and a rest of 220, which
    // gets a level of its own. At 50 Hz, 10 ms would be half a frame, so the 20 frames give 20
    // levels.
    struct Case {
        double rate;
        size_t frames;
        size_t levels;
    } cases[] = {
        {44100, 44100, 100},
        {44100, 44320, 101},
        {48000, 480, 1},
        {50, 20, 20}, // below 100 Hz a block is one frame
    };
    for (const Case& c : cases) {
        // A rate of 1 makes the seconds argument of Silence a plain frame count.
        auto node = boost::make_shared<SamplesNode>(c.rate, std::vector<std::vector<float>>{Silence(1, double(c.frames))});
        const PN::sound_level_analyze record = Analyze(node);
        ASSERT_EQ(record.levels->size(), c.levels) << c.rate << " Hz, " << c.frames << " frames";
        EXPECT_TRUE(std::isinf(record.levels->back()) && record.levels->back() < 0) << "silence is -infinity";
        EXPECT_EQ(record.frameCounts, std::vector<PN::SampleTime>{PN::SampleTime(c.frames)});
    }
}

TEST(SoundLevel, FullScaleSineIsNearMinus2Point3Db)
{
    // A full-scale sine has an RMS of -3.01 dB, and the expected -2.32 is 0.69 above that. The
    // tone is on both channels, so the figure also shows that equal channels do not add up to a
    // higher level.
    const std::vector<float> tone = Tone(48000, 1);
    auto node = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{tone, tone});
    const PN::sound_level_analyze record = Analyze(node);
    ASSERT_EQ(record.levels->size(), 100u);
    // Past the filters' settling, every block.
    for (size_t k = 5; k < record.levels->size(); ++k)
        EXPECT_NEAR((*record.levels)[k], -2.32, 0.05) << "block " << k;
}

TEST(SoundLevel, ThresholdIsTheMidpointOfThePercentiles)
{
    const float inf = std::numeric_limits<float>::infinity();
    // With nothing at or above -130 dB the answer is 0. The third case gives (-60 - 20) / 2 = -40,
    // and the fourth (-40 - 20) / 2 = -30.
    struct Case {
        const char* name;
        std::vector<float> levels;
        double expected;
    } cases[] = {
        {"none", {}, 0},
        {"all below -130 dB", {-131, -inf, -200}, 0},
        {"5 at -60, 95 at -20", {}, -40},
        {"truncated toward zero", {}, -30},
    };
    cases[2].levels.assign(5, -60.0f);
    cases[2].levels.insert(cases[2].levels.end(), 95, -20.0f);
    // -inf under the 5th percentile, -40.9 truncating to -40, -20.5 to -20.
    cases[3].levels.assign(5, -inf);
    cases[3].levels.insert(cases[3].levels.end(), 10, -40.9f);
    cases[3].levels.insert(cases[3].levels.end(), 85, -20.5f);
    for (const Case& c : cases) {
        // The threshold needs nothing but the levels, so the frame counts stay empty.
        PN::sound_level_analyze record;
        *record.levels = c.levels;
        EXPECT_EQ(PN::SoundLevelThreshold(record), c.expected) << c.name;
    }
}

// The silences of a tone with gaps, as ranges in frames; each bound must land
// within one 10 ms block of where the gap, less the tail and lead, lies.
TEST(SoundLevel, SilencesOfAToneWithGaps)
{
    constexpr double r = 48000;
    const double block = 0.01 + 1e-9; // the filters ring into the first silent block
    struct Expected {
        double begin, end; // seconds
    };
    // A silence begins one tail after the sound stops and ends one lead before it resumes: the gap
    // from 1 to 2 s becomes 1.1 to 1.95. The 0.3 s pause is too short to count, and the 0.05 s
    // click is too short to split the gap from 4.3 to 6.35. A gap of 0.6 s vanishes when lead and
    // tail take 0.65. At the start and end of the sound there is no neighbour to leave room for,
    // so the bounds are 0 and 3.
    struct Case {
        const char* name;
        std::vector<float> samples;
        float lead, tail;
        std::vector<Expected> silences;
    } cases[] = {
        {"a long gap, a short pause, a click inside a long gap",
         Join({Tone(r, 1), Silence(r, 1), Tone(r, 1), Silence(r, 0.3), Tone(r, 1), Silence(r, 1),
               Tone(r, 0.05), Silence(r, 1), Tone(r, 1)}),
         0.05f, 0.1f,
         {{1.1, 1.95}, {4.4, 6.3}}},
        {"lead and tail close the gap", Join({Tone(r, 1), Silence(r, 0.6), Tone(r, 1)}), 0.3f, 0.35f, {}},
        {"silence at both ends", Join({Silence(r, 1), Tone(r, 1), Silence(r, 1)}), 0.05f, 0.1f,
         {{0, 0.95}, {2.1, 3}}},
    };
    for (const Case& c : cases) {
        auto node = boost::make_shared<SamplesNode>(r, std::vector<std::vector<float>>{c.samples, c.samples});
        const PN::sound_level_analyze record = Analyze(node);
        // -50 is the threshold in dB, 0.5 the shortest silence in seconds and 0.1 the shortest
        // sound that can interrupt one.
        const PN::MCEnsemble silences = PN::DetectSilences(record, node, -50, 0.5f, 0.1f, c.lead, c.tail);
        ASSERT_EQ(silences.ChannelCount(), 2) << c.name;
        for (int ch = 0; ch < 2; ++ch) {
            const auto& ranges = silences.Channel(ch).Ranges();
            ASSERT_EQ(ranges.size(), c.silences.size()) << c.name << ": " << silences;
            for (size_t i = 0; i < ranges.size(); ++i) {
                EXPECT_NEAR(double(ranges[i].begin) / r, c.silences[i].begin, block) << c.name << ", silence " << i;
                EXPECT_NEAR(double(ranges[i].end) / r, c.silences[i].end, block) << c.name << ", silence " << i;
            }
        }
    }
}

TEST(SoundLevel, EachChannelsSilencesStopAtItsLength)
{
    constexpr double r = 48000;
    const std::vector<float> longer = Join({Tone(r, 1), Silence(r, 2)});
    const std::vector<float> shorter = Join({Tone(r, 1), Silence(r, 1)});
    auto node = boost::make_shared<SamplesNode>(r, std::vector<std::vector<float>>{longer, shorter});
    const PN::sound_level_analyze record = Analyze(node);
    const PN::MCEnsemble silences = PN::DetectSilences(record, node, -50, 0.5f, 0.1f, 0, 0);
    ASSERT_EQ(silences.ChannelCount(), 2);
    ASSERT_EQ(silences.Channel(0).RangeCount(), 1) << silences;
    ASSERT_EQ(silences.Channel(1).RangeCount(), 1) << silences;
    // The ends are exact, 144000 and 96000 frames, because they are the channel lengths and not
    // block edges. The second channel must not take over the silence that goes on in the longer
    // one.
    EXPECT_EQ(silences.Channel(0).End(), PN::SampleTime(longer.size()));
    EXPECT_EQ(silences.Channel(1).End(), PN::SampleTime(shorter.size()));
    EXPECT_NEAR(double(silences.Channel(1).Begin()) / r, 1.0, 0.01 + 1e-9);
}

TEST(SoundLevel, EmptyRecordGivesNoSilences)
{
    auto node = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{Silence(48000, 1)});
    // The node is silent throughout, so an empty answer shows that the levels decide and the
    // samples are not measured again. The channel count still comes from the node.
    const PN::MCEnsemble silences = PN::DetectSilences(PN::sound_level_analyze(), node, -50, 0.5f, 0.1f, 0, 0);
    EXPECT_EQ(silences.ChannelCount(), 1);
    EXPECT_TRUE(silences.Empty());
}

} // namespace
