// Every built-in node saved as JSON text, restored by its identifier and
// rendered gives the samples of the node it was saved from: one table over
// all identifiers.

#include "EffectStack/EffectRegistry.h"
#include "Effects/AmplifyEffect.h"
#include "Effects/BiquadEffect.h"
#include "Effects/ChannelExtractorEffect.h"
#include "Effects/CombineEffect.h"
#include "Effects/FadingEffect.h"
#include "Effects/MixEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/ReverseEffect.h"
#include "Effects/ScramblingEffect.h"
#include "Effects/SilenceEffect.h"
#include "Effects/SoundInserterEffect.h"
#include "Effects/SoundMergingEffect.h"
#include "Effects/support/EffectsTesting.h"
#include "Utils/CacheFolder.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <functional>
#include <set>

using namespace PN;
using namespace PN::Testing;

namespace {

// One table drives the whole test. Each row builds a node, processes and renders it, saves it,
// sends the saved value through JSON text and restores it with the row's dependencies. The
// restored node must match in type, channel count, samples and overview lengths, both before and
// after it is processed itself. The built-in effects have to be registered before anything is
// restored, which SetUp does. The identifiers met on the way are collected and compared with a
// fixed list at the end.
class SavedNodesTest : public ScratchCacheTest {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so the scratch cache is only set up if it is
        // called here.
        ScratchCacheTest::SetUp();
        RegisterBuiltInEffects();
    }
};

// Channel c carries c + 1 times the frequency, for example 440 and 880 Hz, so swapped or
// duplicated channels change the samples. The rate of 48000 is fixed in the formula and has to
// match the nodes built from it.
std::vector<std::vector<float>> Wave(int channels, size_t frames, double frequency)
{
    std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(frames));
    for (int c = 0; c < channels; ++c)
        for (size_t f = 0; f < frames; ++f)
            out[size_t(c)][f] = float(0.5 * std::sin(double(f) * frequency * (c + 1) / 48000 * 2 * M_PI));
    return out;
}

TEST_F(SavedNodesTest, EveryNodeRestoresToTheSameSound)
{
    const SoundEffectPtr a = boost::make_shared<SamplesNode>(48000, Wave(2, 70000, 440));
    const SoundEffectPtr b = boost::make_shared<SamplesNode>(48000, Wave(2, 70000, 1234));
    MCEnsemble ranges(2);
    ranges.Channel(0).Add(Range{100, 5000});
    // Runs 20000 frames past the end of the 70000-frame source. SilenceSelEffect clips it when it
    // is built; saved unclipped, it would be refused on restoring as a range beyond the end.
    ranges.Channel(1).Add(Range{60000, 90000});
    struct Case {
        const char* id;
        // Called once per row inside the loop. The lambdas hold a, b and ranges by reference,
        // which works because these live as long as the table.
        std::function<SoundEffectPtr()> make;
        // What DeserializeEffect is given, in the order in which the constructor took the nodes. A
        // saved value does not bring its dependencies along.
        std::vector<SoundEffectPtr> dependencies;
    } cases[] = {
        {"amplify", [&] { return boost::make_shared<AmplifyEffect>(a, 0.3); }, {a}},
        {"amplify", [&] { return boost::make_shared<AmplifyEffect>(a, std::vector<double>{0.3, -2.0}); }, {a}},
        {"silence", [&] { return boost::make_shared<SilenceEffect>(a); }, {a}},
        {"silence", [&] { return boost::make_shared<SilenceEffect>(48000, std::vector<PN::SampleTime>{10, 20000}); }, {}},
        {"silence-sel", [&] { return boost::make_shared<SilenceSelEffect>(a, ranges); }, {a}},
        {"fading", [&] { return boost::make_shared<FadingEffect>(a, 1, 0, FadeDecibels, -40); }, {a}},
        {"fading", [&] { return boost::make_shared<FadingEffect>(a, 0, 1, FadeSCurve, 2); }, {a}},
        {"reverse", [&] { return boost::make_shared<ReverseEffect>(a); }, {a}},
        {"mix", [&] { return boost::make_shared<MixEffect>(a, b); }, {a, b}},
        {"biquad",
         [&] { return boost::make_shared<BiquadEffect>(a, GenerateBiquadCoeff(BiquadPeaking, 9, 700, 48000, 1)); },
         {a}},
        {"scramble",
         [&] {
             Scrambling pieces;
             pieces.Add(Range{1000, 2000});
             pieces.Add(Range{30000, 31000});
             return boost::make_shared<ScramblingEffect>(a, pieces);
         },
         {a}},
        {"combine",
         [&] {
             return boost::make_shared<CombineEffect>(std::vector<SoundEffectPtr>{a, b},
                                                      Combinations{{{1, 1, 500, 0, 1000}, {0, 0, 0, 3000, 2000}},
                                                                   {{0, 1, 10, 100, 60000}}},
                                                      std::vector<PN::SampleTime>{6000, 70000}, 2);
         },
         {a, b}},
        {"combine", [&] { return boost::make_shared<CombineEffect>(std::vector<PN::SampleTime>{5, 7}, 2, 48000.0); }, {}},
        {"merge", [&] { return boost::make_shared<SoundMergingEffect>(a, b, 12345); }, {a, b}},
        {"insert",
         [&] {
             // b goes in as sound data, not as a node, so only a is a dependency. The restored
             // node has to get at the inserted samples without being handed b again.
             return boost::make_shared<SoundInserterEffect>(b->MakeSoundData(false), 20000, std::vector<int>{}, a,
                                                            true, false, 300, true);
         },
         {a}},
        {"insert",
         [&] {
             // With no node to insert into, the list of dependencies is empty and the sound must
             // come from the saved state alone.
             return boost::make_shared<SoundInserterEffect>(b->MakeSoundData(false), 0, std::vector<int>{}, nullptr,
                                                            true, false, 0, false);
         },
         {}},
        {"channel-extractor", [&] { return boost::make_shared<ChannelExtractorEffect>(b, std::vector<int>{1, -1, 0}); }, {b}},
    };
    std::set<std::string> covered;
    for (const Case& c : cases) {
        const SoundEffectPtr original = c.make();
        // The original is finished before it is rendered, so the expected samples and overview are
        // those of a completed node.
        ASSERT_TRUE(ProcessToEnd(original)) << c.id;
        const auto expected = Render(original);

        Serial::Value saved;
        original->Serialize(saved);
        EXPECT_EQ(saved.GetObject().at("id").GetString(), c.id);
        Serial::Value reread;
        // Going through text and not just copying the value means that numbers such as the gain
        // 0.3 must survive printing and parsing exactly, as the samples are compared without
        // tolerance.
        Serial::Parse(Serial::ToJsonText(saved), reread);
        const SoundEffectPtr restored = DeserializeEffect(reread, c.dependencies);
        ASSERT_TRUE(restored) << c.id;
        // typeid on the dereferenced pointers compares the types of the objects themselves, not
        // the shared base type.
        EXPECT_EQ(typeid(*restored), typeid(*original)) << c.id;
        EXPECT_EQ(restored->ChannelCount(), original->ChannelCount()) << c.id;
        // Rendered before ProcessToEnd is called on the restored node, then again after it: the
        // sound must not depend on whether that processing has run.
        EXPECT_EQ(Render(restored), expected) << c.id;
        EXPECT_EQ(Render(restored, true), expected) << c.id << " (player)";
        ASSERT_TRUE(ProcessToEnd(restored)) << c.id;
        EXPECT_EQ(Render(restored), expected) << c.id << " after processing";
        // Compares only the lengths of the overviews per channel, not their contents.
        EXPECT_EQ(MCCacheFrameCounts(restored->GetPreviewCache()), MCCacheFrameCounts(original->GetPreviewCache()))
            << c.id;
        covered.insert(c.id);
    }
    // The set merges rows that share an identifier, such as the two for "amplify". The list is
    // kept by hand and works both ways: a row with a new identifier fails until it is listed, and
    // a listed one fails without a row.
    EXPECT_EQ(covered, (std::set<std::string>{"amplify", "silence", "silence-sel", "fading", "reverse", "mix", "biquad", "scramble",
                                      "combine", "channel-extractor", "merge", "insert"}));
}

} // namespace
