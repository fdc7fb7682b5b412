// Frame-rate conversion against sox's own "rate -v -s", a jump that restarts
// the converter, the areas of converted channels, a refused rate, and the
// changer that relabels the samples bit for bit.

#include "EffectStack/EffectRegistry.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/FrameRateEffects.h"
#include "Effects/support/FileNode.h"
#include "EffectStack/support/CachedTesting.h"
#include "EffectStack/support/GraphTesting.h"
#include "Utils/Serial.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>

using namespace PN;
using namespace PN::Testing;

namespace {

// Checks two nodes that give a sound another frame rate: one resamples, so lengths and positions
// scale with the rate, the other keeps the samples and changes only the reported rate. Before each
// test the fixture has sox make a two-second stereo float file at 44100 Hz. The tests wrap that
// file in a node, read the data back and compare it with sox's own output or with the source.
// Saved nodes are restored on the same source and must report their own rate again.
class FrameRateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterBuiltInEffects();
        // A failed assertion here makes GoogleTest skip the test body, so no test goes on to read
        // a file that was not made.
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32", In(),
                                       "synth", "2", "sine", "440", "sine", "1234", "gain", "-6"}),
                  "");
    }
    std::string In() const { return scratch_ / "in.wav"; }

    PNTest::ScratchFolder scratch_;
};

} // namespace

TEST_F(FrameRateTest, ConversionMatchesSoxRate)
{
    const std::string ref = scratch_ / "ref.wav";
    ASSERT_EQ(PNTest::RunTool({"sox", "-D", In(), "-e", "floating-point", "-b", "32", ref, "rate", "-v", "-s", "48000"})
                  .exitCode,
              0);
    auto source = boost::make_shared<FileNode>(In());
    auto node = boost::make_shared<FrameRateConvertionEffect>(source, 48000.0);
    EXPECT_EQ(node->FrameRate(), 48000.0);
    // Two seconds at 44100 Hz are 88200 frames, and 88200 * 48000 / 44100 = 96000.
    EXPECT_EQ(node->Area().Channel(0).End(), 96000);
    auto data = node->MakeSoundData(false);
    const std::vector<float> got = ReadAll(*data);
    const std::vector<float> expected = ReadAllOf(ref);
    ASSERT_EQ(got.size(), expected.size());
    double worst = 0.0;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, double(std::fabs(got[i] - expected[i])));
    // 2^-23 is about 1.2e-7, the step between floats just above 1.0, so only rounding may separate
    // the two results.
    EXPECT_LE(worst, std::ldexp(1.0, -23));

    // A jump restarts the converter at the mapped input position: what follows
    // is the sound at the new place, not the converter's leftovers from before.
    std::vector<float> block(2 * 4096);
    ASSERT_EQ(data->GetSamples(block.data(), 0, 1000), 1000);
    ASSERT_EQ(data->GetSamples(block.data(), 48000, 4096), 4096);
    double err = 0.0, ref2 = 0.0;
    // The first 512 frames after the jump are not compared. The samples are interleaved stereo,
    // hence the factor 2 here and in the offset into expected.
    for (size_t i = 2 * 512; i < block.size(); ++i) {
        const double e = expected[2 * 48000 + i];
        err += (block[i] - e) * (block[i] - e);
        ref2 += e * e;
    }
    EXPECT_LT(10.0 * std::log10(err / ref2), -60.0);
}

TEST_F(FrameRateTest, AreasPositionsAndRefusedRates)
{
    auto source = boost::make_shared<FileNode>(In());
    struct Case {
        double rate;
        PN::SampleTime frames;
    } cases[] = {{48000, 96000}, {22050, 44100}, {8000, 16000}};
    for (const Case& c : cases) {
        FrameRateConvertionEffect node(source, c.rate);
        EXPECT_EQ(node.Area().Channel(1).End(), c.frames) << c.rate;
        PN::SampleTime p = 44100;
        node.TransformPosition(p, 0, 0, true);
        EXPECT_EQ(p, PN::SampleTime(44100 * (c.rate / 44100.0))) << c.rate;
        PN::SampleTime end = 10'000'000;
        // A position past the end is clamped to the last frame, 95999 at 48000 Hz; mapped back, it
        // may not pass the source's last frame, 88199.
        node.TransformPosition(end, 0, 0, true);
        EXPECT_EQ(end, c.frames - 1) << c.rate;
        node.TransformPosition(end, 0, 0, false);
        EXPECT_LE(end, 88199) << c.rate;
    }
    auto tiny = boost::make_shared<FileNode>(std::make_shared<MemoryData>(
        44100.0, std::vector<std::vector<float>>{{0.1f, 0.2f, 0.3f}}));
    // 3 * 8000 / 44100 is about 0.54 of a frame, which must give an empty area, not one frame.
    FrameRateConvertionEffect empty(tiny, 8000);
    EXPECT_TRUE(empty.Area().Channel(0).Empty());

    // The node itself can be built with a bad rate; the refusal comes only when sound data is
    // asked for, so construction stays outside the try.
    auto refused = boost::make_shared<FrameRateConvertionEffect>(source, 5.0);
    try {
        refused->MakeSoundData(false);
        ADD_FAILURE() << "a rate of 5 Hz was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Bad sample rate.");
    }
}

TEST_F(FrameRateTest, ChangerRelabelsBitForBit)
{
    auto source = boost::make_shared<FileNode>(In());
    auto node = boost::make_shared<FrameRateChangerEffect>(source, 32000.0);
    auto data = node->MakeSoundData(false);
    EXPECT_EQ(data->FrameRate(), 32000.0);
    EXPECT_EQ(ReadAll(*data), ReadAll(*source->Data()));
    MCEnsemble sel(2);
    sel.Channel(1).Add({100, 200});
    // Relabelling moves no frame, so a selection passes through with the same frame numbers.
    EXPECT_EQ(node->TransformEnsemble(sel, 0, true, false), sel);

    Serial::Value saved;
    node->Serialize(saved);
    SoundEffectPtr restored = DeserializeEffect(saved, {source});
    ASSERT_TRUE(restored);
    // The source runs at 44100 Hz, so 32000 can only come from the saved value.
    EXPECT_EQ(restored->FrameRate(), 32000.0);
    Serial::Value converted;
    auto conversion = boost::make_shared<FrameRateConvertionEffect>(source, 48000); // its cache file lives with it
    conversion->Serialize(converted);
    restored = DeserializeEffect(converted, {source});
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->FrameRate(), 48000.0);
}
