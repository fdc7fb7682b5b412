// The normalisation node: its scan, the gains and offsets it derives, the
// limits, sections, saving, and the cases that once silenced or hung.

#include "EffectStack/EffectRegistry.h"
#include "Effects/MaxFinder.h"
#include "Effects/NormalizeEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/support/EffectsTesting.h"
#include "MetaData/Markers.h"
#include "Utils/Serial.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <sstream>
#include <string>

namespace {

using namespace PN;
using PN::Testing::SamplesNode;

// The scan's result reaches the node through the main run loop.
class NormalizeTest : public PN::Testing::ScratchCacheTest {
protected:
    // As a fixture member it exists before the test body builds a node and outlives the nodes that
    // are local to that body.
    PNTest::TestMainLoopScope loop_;
};

// The defaults ask for sample-peak normalisation to full scale, each channel by itself and the
// whole sound as one section, so `{}` gives a sound peaking at 0.25 a gain of 4.
struct Options {
    unsigned what = NormalizeEffect::Normalize;
    // A linear amplitude, not decibels: -20 dB is passed as 0.1.
    double level = 1;
    int kind = NormalizeEffect::SamplePeak;
    bool hasMaxGain = false;
    // In decibels, unlike the level: 6 allows a gain of up to 10^(6/20) = 1.99526. It counts when
    // hasMaxGain is set.
    double maxGain = 0;
    bool hasMaxPeak = false;
    // Also in decibels: -1 stands for a peak of 10^(-1/20) = 0.8913. It counts when hasMaxPeak is
    // set.
    double maxPeak = 0;
    bool independentChannels = true;
    bool independentSections = false;
};

// Spells out the constructor's long positional list once, so a test names just the options it
// changes. The literal arguments are ones that no test here varies.
boost::shared_ptr<NormalizeEffect> Normalize(const SoundEffectPtr& source, const Options& o)
{
    return boost::make_shared<NormalizeEffect>(source, o.what, o.level, o.kind, o.hasMaxGain, o.maxGain, false, 0,
                                               o.hasMaxPeak, o.maxPeak, false, o.independentChannels,
                                               o.independentSections);
}

// The frame count is rate × seconds, cut to a whole number. The offset is added after scaling, so
// the samples lie within offset ± amplitude.
std::vector<float> Sine(double rate, double seconds, double amplitude, double frequency, double offset = 0)
{
    std::vector<float> s(size_t(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(offset + amplitude * std::sin(2 * M_PI * frequency * double(i) / rate));
    return s;
}

TEST_F(NormalizeTest, GainsFromTheScan)
{
    const std::vector<float> half = Sine(48000, 0.5, 0.5, 440);
    const std::vector<float> quarter = Sine(48000, 0.5, 0.25, 440);
    // The largest magnitude sits on the negative side. The gain to 0.5 must be 0.5 / 0.25 = 2;
    // looking at positive samples alone would give 0.5 / 0.2 = 2.5.
    std::vector<float> lopsided(1000);
    for (size_t i = 0; i < lopsided.size(); ++i)
        lopsided[i] = i % 2 ? 0.2f : -0.25f;
    // A sine's RMS is its amplitude over √2, so this one has an RMS of 0.1 and a power of 0.01.
    // Two such channels add up to 0.02, and reaching level 1 takes a gain of 1/√0.02, about 7.07.
    const std::vector<float> rms = Sine(48000, 1, 0.1 * std::sqrt(2.0), 1000);
    Options shared;
    shared.independentChannels = false;
    Options rmsShared = shared;
    rmsShared.kind = NormalizeEffect::RMS;
    // A full-scale 997 Hz sine in one channel measures about -3 LUFS, so bringing it to -23 LUFS
    // takes -20 dB, a gain of 0.1.
    Options loudness;
    loudness.kind = NormalizeEffect::Loudness;
    loudness.level = std::pow(10.0, -23.0 / 20);
    // Without the ceiling the two channels would need gains of 4 and 100. Both exceed 6 dB, so
    // both end at 1.99526.
    Options capped;
    capped.hasMaxGain = true;
    capped.maxGain = 6;
    struct Case {
        const char* name;
        std::vector<std::vector<float>> channels;
        Options options;
        // One expected gain per channel, for section 0.
        std::vector<double> gains;
        // The cases with no usable measurement have a tolerance of 0: their gain must be exactly
        // 1, not merely close to it.
        double tolerance;
    } cases[] = {
        {"peak in [-0.25, 0.2] to 0.5", {lopsided}, {NormalizeEffect::Normalize, 0.5}, {2}, 1e-6},
        {"independent channels", {half, quarter}, {}, {2, 4}, 1e-3},
        {"shared channels", {half, quarter}, shared, {2, 2}, 1e-3},
        {"RMS of two channels adds their powers", {rms, rms}, rmsShared, {1 / std::sqrt(0.02), 1 / std::sqrt(0.02)}, 1e-3},
        {"full-scale 997 Hz to -23 LUFS", {Sine(48000, 3, 1, 997)}, loudness, {0.1}, 0.001},
        {"gain ceiling of 6 dB", {quarter, Sine(48000, 0.5, 0.01, 440)}, capped, {1.99526, 1.99526}, 1e-4},
        {"silence stays silent", {std::vector<float>(1000, 0.0f)}, {}, {1}, 0},
        {"loudness over less than 400 ms leaves the sound as it is", {Sine(48000, 0.3, 0.5, 997)}, loudness, {1},
         0},
    };
    for (const Case& c : cases) {
        auto source = boost::make_shared<SamplesNode>(48000, c.channels);
        auto node = Normalize(source, c.options);
        // Gains exist once the scan has ended, so processing must finish before Gain or Render is
        // asked for anything.
        ASSERT_TRUE(PN::Testing::ProcessToEnd(node)) << c.name;
        ASSERT_TRUE(node->HasFoundMax()) << c.name;
        for (size_t ch = 0; ch < c.gains.size(); ++ch)
            EXPECT_NEAR(node->Gain(0, int(ch)), c.gains[ch], c.tolerance) << c.name << ", channel " << ch;
        // The rendered sound is checked against the node's own gain, not the expected one, so this
        // loop tests that the gain is applied and leaves its accuracy to the check above.
        const auto out = PN::Testing::Render(node);
        for (size_t ch = 0; ch < c.gains.size(); ++ch)
            for (size_t f = 0; f < out[ch].size(); f += 97)
                ASSERT_NEAR(out[ch][f], c.channels[ch][f] * node->Gain(0, int(ch)), 1e-5) << c.name;
    }
}

TEST_F(NormalizeTest, RemovesTheDcOffset)
{
    // One second at 100 Hz holds whole cycles, so the sine averages to zero and the mean is the
    // added 0.1. The offset that cancels it is -0.1.
    const std::vector<float> samples = Sine(48000, 1, 0.3, 100, 0.1);
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{samples});
    Options o;
    // Normalize is not asked for here, so the gain must stay exactly 1 although the level is still
    // set to 1.
    o.what = NormalizeEffect::RemoveDC;
    auto node = Normalize(source, o);
    ASSERT_TRUE(PN::Testing::ProcessToEnd(node));
    EXPECT_NEAR(node->Offset(0, 0), -0.1, 1e-5);
    EXPECT_EQ(node->Gain(0, 0), 1.0);
    const auto out = PN::Testing::Render(node);
    for (size_t f = 0; f < samples.size(); f += 101)
        ASSERT_NEAR(out[0][f], samples[f] - 0.1f, 1e-5) << "frame " << f;
}

TEST_F(NormalizeTest, PeakCeilingBoundsRmsNormalisation)
{
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{Sine(48000, 1, 0.5, 440)});
    Options o;
    o.kind = NormalizeEffect::RMS;
    // The sine's RMS is 0.5/√2 = 0.354. A gain of 2.83 would lift its peak to 1.41, so the -1 dB
    // ceiling has to hold the gain near 1.78.
    o.level = 1; // would need a gain of 2.83
    o.hasMaxPeak = true;
    o.maxPeak = -1;
    auto node = Normalize(source, o);
    ASSERT_TRUE(PN::Testing::ProcessToEnd(node));
    float peak = 0;
    const auto out = PN::Testing::Render(node);
    for (float x : out[0])
        peak = std::max(peak, std::fabs(x));
    // Bounded from both sides: the peak must not pass the ceiling, yet must come close to it, so
    // leaving the sound unchanged at 0.5 would fail too.
    EXPECT_LE(peak, 0.8913f + 1e-4f);
    EXPECT_GT(peak, 0.88f);
}

TEST_F(NormalizeTest, MarkersDelimitSections)
{
    // Three parts of 1000 frames with peaks 0.5, 0.25 and 1, so full scale takes gains of 2, 4 and
    // 1.
    std::vector<float> samples = Sine(1000, 1, 0.5, 10);
    const std::vector<float> quieter = Sine(1000, 1, 0.25, 10);
    const std::vector<float> loudest = Sine(1000, 1, 1, 10);
    samples.insert(samples.end(), quieter.begin(), quieter.end());
    samples.insert(samples.end(), loudest.begin(), loudest.end());
    auto source = boost::make_shared<SamplesNode>(1000, std::vector<std::vector<float>>{samples});
    // The speech marker lies inside the second part and must not divide it. If it did, section 2
    // would begin at frame 1500 and get a gain of 4 instead of 1.
    source->SetMarkers(Markers({Marker(1000, "a"), MakeSpeechMarker(1500, "word"), Marker(2000, "b")}, false));
    Options o;
    o.independentSections = true;
    auto node = Normalize(source, o);
    ASSERT_TRUE(PN::Testing::ProcessToEnd(node));
    const double expected[] = {2, 4, 1};
    for (int s = 0; s < 3; ++s)
        EXPECT_NEAR(node->Gain(s, 0), expected[s], 1e-3) << "section " << s;
}

// The level sox measures in [from, to) seconds of mono float samples: its
// "RMS lev dB" or "Pk lev dB".
double SoxSectionLevel(const std::vector<float>& samples, double rate, double from, double to, const std::string& stat)
{
    // sox gets the samples as raw bytes on its standard input. The options below declare them
    // little-endian 32-bit floats, which must match the machine's own layout.
    const std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    // The "=" makes the end an absolute position. Without it trim would take the number as a
    // length, and the section from 1 to 2 seconds would ask for two seconds of sound.
    const PNTest::ToolResult result = PNTest::RunToolWith(
        {"sox", "-D", "-V1", "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-c", "1", "-r",
         std::to_string(int(rate)), "-", "-n", "trim", std::to_string(from), "=" + std::to_string(to), "stats"},
        [&] {
            PNTest::ToolOptions options;
            options.input = bytes;
            // The stats effect prints to the error stream, so that stream has to be merged into
            // the output parsed below.
            options.errorsToOutput = true;
            return options;
        }());
    // Takes the first line that starts with the wanted label and reads the number after it; stod
    // skips the padding between them.
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(stat, 0) == 0)
            return std::stod(line.substr(stat.size()));
    // ADD_FAILURE marks the test as failed but doesn't leave the function, so a value still has to
    // be returned.
    ADD_FAILURE() << "sox printed no " << stat << ":\n" << result.out;
    return 0;
}

// Independent sections between markers each reach the level, as sox
// measures it, wherever the markers lie: a marker at the start or at or past
// the end makes no section (one past the end once left the last section's
// sums undivided, -76.8 dB instead of -20).
TEST_F(NormalizeTest, SectionLevelsMatchSoxWhereverTheMarkersLie)
{
    if (!PN::Testing::HaveSox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    const std::string loud = scratch_ / "loud.wav", quiet = scratch_ / "quiet.wav", both = scratch_ / "both.wav";
    PN::Testing::Sox({"-n", "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32", loud, "synth", "1", "sine",
                      "440", "gain", "-6"});
    // The second part is far quieter than the first, so a gain worked out over the wrong range
    // would miss the level clearly.
    PN::Testing::Sox({"-n", "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32", quiet, "synth", "1",
                      "pinknoise", "gain", "-40"});
    // Given several inputs, sox joins them end to end: the loud second fills frames 0 to 47999 and
    // the quiet one the rest.
    PN::Testing::Sox({loud, quiet, both});
    const auto input = PN::Testing::SoxRead(both, 1);
    const PN::SampleTime frames = PN::SampleTime(input[0].size());
    ASSERT_EQ(frames, 96000);
    const double level = -20;
    struct Case {
        const char* name;
        // Each list holds 48000, the one marker strictly inside the sound, so each case must give
        // the same two sections.
        std::vector<PN::SampleTime> markers;
    } cases[] = {
        {"a marker past the end", {48000, frames + 4800}},
        {"a marker at the end", {48000, frames}},
        {"a marker at the start", {0, 48000}},
        {"markers at both ends", {0, 48000, frames}},
        {"a marker far past the end", {48000, 10 * frames}},
    };
    struct Measure {
        int kind;
        const char* stat;
    } measures[] = {{NormalizeEffect::RMS, "RMS lev dB"}, {NormalizeEffect::SamplePeak, "Pk lev dB"}};
    for (const Case& c : cases)
        for (const Measure& m : measures) {
            std::vector<Marker> markers;
            for (PN::SampleTime at : c.markers)
                markers.emplace_back(at, "m" + std::to_string(at));
            // A new source for each combination, so the markers of one case can't reach the next.
            auto marked = boost::make_shared<SamplesNode>(48000, input);
            marked->SetMarkers(Markers(markers, false));
            Options o;
            o.kind = m.kind;
            // The target in decibels becomes the linear level the node takes: -20 gives 0.1.
            o.level = std::pow(10.0, level / 20);
            o.independentSections = true;
            auto node = Normalize(marked, o);
            ASSERT_TRUE(PN::Testing::ProcessToEnd(node)) << c.name;
            const auto out = PN::Testing::Render(node);
            ASSERT_EQ(out.size(), 1u);
            // The sections are measured in seconds: the marker at frame 48000 is second 1, and the
            // sound ends at second 2.
            EXPECT_NEAR(SoxSectionLevel(out[0], 48000, 0, 1, m.stat), level, 0.05) << c.name << ", " << m.stat;
            EXPECT_NEAR(SoxSectionLevel(out[0], 48000, 1, 2, m.stat), level, 0.05) << c.name << ", " << m.stat;
        }
}

TEST_F(NormalizeTest, SavedNodesRestore)
{
    // DeserializeEffect finds a node's type by its saved name, so the types must be registered
    // first.
    RegisterBuiltInEffects();
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{Sine(48000, 0.5, 0.25, 440)});
    auto node = Normalize(source, {});
    // Saved before any processing, so it holds the settings without a scan result. `after`, taken
    // once the scan is done, holds both.
    Serial::Value before;
    node->Serialize(before);
    ASSERT_TRUE(PN::Testing::ProcessToEnd(node));
    Serial::Value after;
    node->Serialize(after);

    auto scanning = boost::dynamic_pointer_cast<NormalizeEffect>(DeserializeEffect(before, {source}));
    ASSERT_TRUE(scanning);
    EXPECT_FALSE(scanning->HasFoundMax());
    ASSERT_TRUE(PN::Testing::ProcessToEnd(scanning));
    EXPECT_NEAR(scanning->Gain(0, 0), node->Gain(0, 0), 1e-9) << "a node saved while scanning scans again";

    // This node is never processed: its gain has to come from the saved data, hence the exact
    // comparison.
    auto found = boost::dynamic_pointer_cast<NormalizeEffect>(DeserializeEffect(after, {source}));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->HasFoundMax());
    EXPECT_EQ(found->Gain(0, 0), node->Gain(0, 0));
}

// A sound whose reads return nothing: the scan must end, not spin.
class EmptyReads : public SoundData {
public:
    // Claims 10000 frames while both read methods deliver none, so a scan that waits for the
    // promised count would never finish.
    EmptyReads() : SoundData(48000, 1, 10000) {}

protected:
    int DoGetSamples(float*, PN::SampleTime, PN::SampleTime) override { return 0; }
    int DoGetSamplesForChannel(int, float*, PN::SampleTime, PN::SampleTime) override { return 0; }
};

TEST(MaxFinderTest, ReadsOfNothingEndTheScan)
{
    PNTest::TestMainLoopScope loop;
    bool called = false;
    MaxFinderResult result;
    // The callback writes to locals by reference. They are declared before the finder and so
    // outlive it.
    MaxFinder finder(std::make_shared<EmptyReads>(), {}, 0, true, [&](const MaxFinderResult& r) {
        called = true;
        result = r;
    });
    finder.Start();
    // The result comes through the main loop, so the test has to run that loop. It gives up after
    // 10 seconds if the callback hasn't come.
    ASSERT_TRUE(PNTest::TestMainLoop::Instance().RunUntil([&] { return called; }, std::chrono::seconds(10)));
    // An empty list of section boundaries still yields one result, for the whole sound, and its
    // peaks stay at zero as no sample arrived.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].max, 0.0f);
    EXPECT_EQ(result[0].truePeak, 0.0f);
}

// A constant 0.5 over 1000 frames of one channel.
class HalfLevelData : public SoundData {
public:
    HalfLevelData() : SoundData(1000, 1, 1000) {}

protected:
    int DoGetSamplesForChannel(int, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        // Cuts the read at frame 1000: 400 frames from 900 give 100. Starting at 1200 leaves -200,
        // which becomes 0, so fill never gets a reversed range.
        const PN::SampleTime n = std::max<PN::SampleTime>(std::min<PN::SampleTime>(count, 1000 - first), 0);
        std::fill(out, out + n, 0.5f);
        return int(n);
    }
};

// A section that runs past the end of the data (its length was not known
// when the sections were drawn) completes where the data ends.
TEST(MaxFinderTest, ASectionPastTheDataEndsWithIt)
{
    PNTest::TestMainLoopScope loop;
    bool called = false;
    MaxFinderResult result;
    // Two boundaries make three sections: 0 to 400, 400 to 5000, and from 5000 on. The data stops
    // at 1000, so the second section gets 600 of its 4600 frames.
    MaxFinder finder(std::make_shared<HalfLevelData>(), {400, 5000}, NormalizeEffect::RMS, false,
                     [&](const MaxFinderResult& r) {
                         called = true;
                         result = r;
                     });
    finder.Start();
    ASSERT_TRUE(PNTest::TestMainLoop::Instance().RunUntil([&] { return called; }, std::chrono::seconds(10)));
    ASSERT_EQ(result.size(), 3u);
    // Averages must be taken over the frames read. Dividing the second section's sum by its
    // nominal 4600 would give a mean of 0.065 instead of 0.5. The third section has no frames, so
    // its values are not checked.
    for (size_t s = 0; s < 2; ++s) {
        EXPECT_NEAR(result[s].meanSquare, 0.25, 1e-9) << "section " << s;
        EXPECT_NEAR(result[s].mean, 0.5, 1e-9) << "section " << s;
    }
}

} // namespace
