// The gain node and its sample provider: sections with their own gains and
// offsets, the shared gain that reaches data already playing, and the values
// from scripts or saved documents that must be refused.

#include "EffectStack/EffectRegistry.h"
#include "Effects/AmplifyEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/SoundAmplifier.h"
#include "Effects/support/EffectsTesting.h"
#include "Utils/Serial.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Checks how gains and offsets are applied to samples, from the section lookup through the sample
// provider up to the graph node. A sound is cut into sections by delimiters, and each section has
// one gain and one offset per channel. The node hands its gain to the data it makes in a way that
// lets a later change reach data already being read. Tables and saved values that do not match the
// source's channels, length or sections must be refused: constructors throw, while restoring a
// saved node gives a null pointer.
TEST(FindSectionTest, PlacesPositionsInTheirSections)
{
    // Sections are half-open, so a position equal to a delimiter belongs to the section that
    // starts there: 99 lies in [0, 100), 100 in [100, 200). The last section ends at the frame
    // count, and without delimiters the whole sound is section 0.
    struct Case {
        std::vector<PN::SampleTime> delimiters;
        PN::SampleTime pos, fc;
        int section;
        PN::SampleTime begin, end;
    } cases[] = {
        {{100, 200}, 99, 300, 0, 0, 100},  {{100, 200}, 100, 300, 1, 100, 200}, {{100, 200}, 250, 300, 2, 200, 300},
        {{}, 0, 300, 0, 0, 300},           {{}, 299, 300, 0, 0, 300},           {{100, 200}, 0, 300, 0, 0, 100},
    };
    for (const Case& c : cases) {
        // Starting from -1, which no case expects, shows up any result that is left unset.
        int section = -1;
        PN::SampleTime begin = -1, end = -1;
        FindSection(c.delimiters, c.pos, c.fc, section, begin, end);
        EXPECT_EQ(section, c.section) << "pos " << c.pos;
        EXPECT_EQ(begin, c.begin) << "pos " << c.pos;
        EXPECT_EQ(end, c.end) << "pos " << c.pos;
    }
}

TEST(SoundAmplifierTest, EachSectionUsesItsOwnGainAndOffset)
{
    // Two channels of 300 frames of 0.25; sections [0,100), [100,200), [200,300).
    auto source = std::make_shared<MemoryData>(48000, std::vector<std::vector<float>>(2, std::vector<float>(300, 0.25f)));
    // Both tables run section by section with the channels side by side, so the entry is section *
    // 2 + channel. Three sections of two channels need six entries.
    auto offsets = std::make_shared<const std::vector<float>>(std::vector<float>{0, 0.25f, 0.5f, 0, -0.25f, 0.75f});
    auto gains = MakeSharedGains({1, 2, 3, 4, 0.5, 2});
    SoundAmplifier amp(source, offsets, gains, {100, 200});

    // One interleaved read across every boundary: no section's frames are lost.
    std::vector<float> out(600, -9.0f);
    ASSERT_EQ(amp.GetSamples(out.data(), 0, 300), 300);
    // The offset is added before the gain is applied: on the left of section 1, (0.25 + 0.5) * 3 =
    // 2.25, and on the right of section 0, (0.25 + 0.25) * 2 = 1.0. The frames checked are the
    // first and last of each section, where an off-by-one would show.
    struct Expect {
        PN::SampleTime frame;
        float left, right;
    } expected[] = {{0, 0.25f, 1.0f}, {99, 0.25f, 1.0f}, {100, 2.25f, 1.0f}, {199, 2.25f, 1.0f}, {200, 0.0f, 2.0f},
                    {299, 0.0f, 2.0f}};
    for (const Expect& e : expected) {
        EXPECT_FLOAT_EQ(out[size_t(e.frame * 2)], e.left) << "frame " << e.frame;
        EXPECT_FLOAT_EQ(out[size_t(e.frame * 2 + 1)], e.right) << "frame " << e.frame;
    }
    // A per-channel read from the middle of a section.
    std::vector<float> one(300);
    // The read starts at frame 150, so one[0] is still in section 1 with (0.25 + 0) * 4 = 1.0, and
    // one[50] is frame 200, the first of section 2, with (0.25 + 0.75) * 2 = 2.0.
    ASSERT_EQ(amp.GetSamplesForChannel(1, one.data(), 150, 150), 150);
    EXPECT_FLOAT_EQ(one[0], 1.0f);
    EXPECT_FLOAT_EQ(one[50], 2.0f);
}

TEST(SoundAmplifierTest, TablesOfTheWrongSizeAreRefused)
{
    auto source = std::make_shared<MemoryData>(48000, std::vector<std::vector<float>>(2, std::vector<float>(10)));
    auto sixZeros = std::make_shared<const std::vector<float>>(6, 0.0f);
    // Two delimiters make three sections, so a stereo source needs six gains and four are too few.
    EXPECT_THROW(SoundAmplifier(source, sixZeros, MakeSharedGains({1, 1, 1, 1}), {5, 8}), std::invalid_argument);
    // Here the table sizes are right and only the order of the delimiters is wrong: they must
    // ascend.
    EXPECT_THROW(SoundAmplifier(source, sixZeros, MakeSharedGains({1, 1, 1, 1, 1, 1}), {8, 5}), std::invalid_argument);
    // A table with one entry cannot serve two channels.
    EXPECT_THROW(SoundAmplifier(source, 1.0, std::vector<float>{0.0f}), std::invalid_argument);
}

TEST(AmplifyEffectTest, ScalesWithoutClipping)
{
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{{1.0f, -0.5f, 0.25f}, {0.125f, 1.0f, -1.0f}});
    struct Case {
        double gain;
        // Results may leave [-1, 1]: 1.0 at gain 4 must come out as 4.0. The inputs and gains are
        // exact in binary, so exact comparison works, and the -0.0 from -0.5 * 0 compares equal to
        // 0.
        std::vector<std::vector<float>> expected;
    } cases[] = {
        {1.0, source->Channels()},
        {0.0, {{0, 0, 0}, {0, 0, 0}}},
        {4.0, {{4.0f, -2.0f, 1.0f}, {0.5f, 4.0f, -4.0f}}},
    };
    for (const Case& c : cases) {
        auto node = boost::make_shared<AmplifyEffect>(source, c.gain);
        for (bool player : {false, true})
            EXPECT_EQ(Render(node, player), c.expected) << "gain " << c.gain << (player ? " (player)" : "");
    }
    // A negative gain inverts its channel, and each channel takes only its own gain: 0.125 * -1 =
    // -0.125 on the second.
    auto perChannel = boost::make_shared<AmplifyEffect>(source, std::vector<double>{2.0, -1.0});
    EXPECT_EQ(Render(perChannel), (std::vector<std::vector<float>>{{2.0f, -1.0f, 0.5f}, {-0.125f, -1.0f, 1.0f}}));
}

TEST(AmplifyEffectTest, AGainChangeReachesDataAlreadyPlaying)
{
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>(2, std::vector<float>(4096, 0.5f)));
    for (bool perChannel : {false, true}) {
        SoundEffectPtr node = perChannel ? boost::make_shared<AmplifyEffect>(source, std::vector<double>{1.0, 1.0})
                                         : boost::make_shared<AmplifyEffect>(source, 1.0);
        // The data is made once, before the gain changes, and the same object serves both reads.
        // Making it again after SetGain would prove nothing about data already playing.
        SoundDataPtr playing = node->MakeSoundData(true);
        std::vector<float> block(2048 * 2);
        ASSERT_EQ(playing->GetSamples(block.data(), 0, 2048), 2048);
        EXPECT_EQ(block[0], 0.5f);
        // A single value must reach both channels even when the node was built with one gain per
        // channel.
        boost::dynamic_pointer_cast<AmplifyEffect>(node)->SetGain(0.5);
        ASSERT_EQ(playing->GetSamples(block.data(), 2048, 2048), 2048);
        // The second read has overwritten the whole block, so every sample must show 0.5 * 0.5 =
        // 0.25, from its first frame on.
        for (float v : block)
            ASSERT_EQ(v, 0.25f) << (perChannel ? "per channel" : "one gain");
    }
}

TEST(AmplifyEffectTest, AWrongNumberOfGainsIsRefused)
{
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>(2, std::vector<float>(10)));
    // One gain in a list is not spread over two channels; the list must match the channel count
    // exactly.
    EXPECT_THROW(AmplifyEffect(source, std::vector<double>{1.0}), std::invalid_argument);
    EXPECT_THROW(AmplifyEffect(source, std::vector<double>{1.0, 1.0, 1.0}), std::invalid_argument);
}

TEST(AmplifyEffectTest, SavedGainsRestore)
{
    RegisterBuiltInEffects();
    auto source = boost::make_shared<SamplesNode>(44100, std::vector<std::vector<float>>(2, std::vector<float>(100, 0.5f)));
    struct Case {
        SoundEffectPtr node;
        // The two forms are saved under different keys: a single number as "gain", a list as
        // "gains".
        const char* key;
    } cases[] = {
        {boost::make_shared<AmplifyEffect>(source, 0.75), "gain"},
        {boost::make_shared<AmplifyEffect>(source, std::vector<double>{0.5, 2.0}), "gains"},
    };
    for (const Case& c : cases) {
        Serial::Value saved;
        c.node->Serialize(saved);
        ASSERT_TRUE(Serial::MyConstValue(saved).HasMember(c.key)) << c.key;
        SoundEffectPtr restored = DeserializeEffect(saved, {source});
        ASSERT_TRUE(restored) << c.key;
        auto amp = boost::dynamic_pointer_cast<AmplifyEffect>(restored);
        ASSERT_TRUE(amp) << c.key;
        auto original = boost::dynamic_pointer_cast<AmplifyEffect>(c.node);
        // The form must survive as well as the values, so a node with one gain may not come back
        // as a list of equal gains.
        EXPECT_EQ(amp->PerChannel(), original->PerChannel()) << c.key;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(amp->Gain(ch), original->Gain(ch)) << c.key << " channel " << ch;
    }
}

TEST(AmplifyEffectTest, SavedValuesThatDoNotFitAreRefused)
{
    RegisterBuiltInEffects();
    // The other two sources each differ from this one in a single property, channel count or
    // length, so each refusal has one possible cause.
    auto stereo = boost::make_shared<SamplesNode>(44100, std::vector<std::vector<float>>(2, std::vector<float>(100, 0.5f)));
    auto mono = boost::make_shared<SamplesNode>(44100, std::vector<std::vector<float>>(1, std::vector<float>(100, 0.5f)));
    auto longer = boost::make_shared<SamplesNode>(44100, std::vector<std::vector<float>>(2, std::vector<float>(200, 0.5f)));
    Serial::Value good;
    // Saved from the 100-frame stereo source with a gain per channel; the cases below each break
    // one thing about this value or its dependencies.
    boost::make_shared<AmplifyEffect>(stereo, std::vector<double>{0.5, 2.0})->Serialize(good);

    struct Case {
        const char* what;
        std::function<void(Serial::Value&)> change;
        std::vector<SoundEffectPtr> dependencies;
    } cases[] = {
        {"no dependency", [](Serial::Value&) {}, {}},
        {"two dependencies", [](Serial::Value&) {}, {stereo, stereo}},
        {"a mono dependency", [](Serial::Value&) {}, {mono}},
        {"a longer dependency", [](Serial::Value&) {}, {longer}},
        {"three gains", [](Serial::Value& v) { Serial::MyValue(v).Member("gains").SetArraySize(3); }, {stereo}},
        {"one gain", [](Serial::Value& v) { Serial::MyValue(v).Member("gains").SetArraySize(1); }, {stereo}},
        {"a text gain", [](Serial::Value& v) { Serial::MyValue(v).Member("gains").Element(0).Set("loud"); }, {stereo}},
        {"no gain at all", [](Serial::Value& v) { v.GetObject().erase("gains"); }, {stereo}},
    };
    LogCapture log;
    for (const Case& c : cases) {
        // Each case edits its own copy, so one case's damage does not carry over into the next.
        Serial::Value value = good;
        c.change(value);
        // Refusal is a null result; an exception escaping from here would fail the test.
        EXPECT_FALSE(DeserializeEffect(value, c.dependencies)) << c.what;
    }
}

} // namespace
