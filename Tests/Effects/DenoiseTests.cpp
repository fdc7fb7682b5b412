// Noise reduction: the profile's text form read and written, a profile
// measured by the program beside sox's "noiseprof", the denoise node beside
// sox's "noisered" with the same profile, profiles fitted to the channels,
// and the saved node.

#include "EffectStack/EffectRegistry.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/DenoiseEffect.h"
#include "Effects/support/FileNode.h"
#include "EffectStack/support/CachedTesting.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/Serial.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>

using namespace PN;
using namespace PN::Testing;

// Checks the noise profile's text form by itself, then compares measuring and reduction with sox
// on generated sounds. A profile has one row of numbers per channel: GetNoiseProfile measures it
// from a sound, DenoiseEffect takes it with an amount, and ProfileText gives it back in the form
// sox reads and writes. The fixture makes a file of plain noise to measure and a file with a tone
// in noise to clean. Results are compared with small tolerances, and saved nodes by their profile
// text.
TEST(NoiseProfile, TextForm)
{
    struct Case {
        const char* name;
        const char* text;
        NoiseProfile expected;
        bool fails;
    } cases[] = {
        {"one row", "Channel 0: 1, 2, 3\n", {{1, 2, 3}}, false},
        {"numbers ignored, order kept", "Channel 5: 1\nChannel 2: 2, 3\n", {{1}, {2, 3}}, false},
        {"empty text", "", {}, false},
        {"no space after the colon", "Channel 0:1, 2\n", {}, true},
        {"another first word", "Chanel 0: 1\n", {}, true},
        {"no final newline", "Channel 0: 0.5, 1.25e-06", {{0.5f, 1.25e-06f}}, false},
    };
    for (const Case& c : cases) {
        if (c.fails) {
            // The message is part of the check, which EXPECT_THROW would not look at. ADD_FAILURE
            // is reached only when nothing was thrown.
            try {
                ReadNoiseProfile(std::string(c.text));
                ADD_FAILURE() << c.name;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Failed parsing SOX noise profile") << c.name;
            }
            continue;
        }
        EXPECT_EQ(ReadNoiseProfile(std::string(c.text)), c.expected) << c.name;
    }
    // The writer numbers rows from 0 by their place. As the reader drops the numbers, a text that
    // starts with "Channel 5" would come back as "Channel 0".
    EXPECT_EQ(WriteNoiseProfile({{0.5f, 1.25e-06f}, {3}}), "Channel 0: 0.5, 1.25e-06\nChannel 1: 3\n");
    EXPECT_ANY_THROW(ReadNoiseProfile(std::string("Channel 0: 1, x\n")));
}

class DenoiseTest : public ::testing::Test {
protected:
    // Runs before each test, and a failed ASSERT here keeps the test body from running. The noise
    // file is at -30 dB, a factor of about 0.032, close to the 0.03 at which noise is mixed into
    // the second file. That file gets the same mix of tone and noise on both channels.
    void SetUp() override
    {
        RegisterBuiltInEffects();
        ASSERT_EQ(Sox({"-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32", Noise(), "synth", "1",
                       "whitenoise", "gain", "-30"}),
                  "");
        ASSERT_EQ(Sox({"-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32", Noisy(), "synth", "2",
                       "sine", "440", "whitenoise", "remix", "1v0.3,2v0.03", "1v0.3,2v0.03"}),
                  "");
    }
    // Empty when sox made the file, else what it said.
    static std::string Sox(std::vector<std::string> args)
    {
        args.insert(args.begin(), "sox");
        return PNTest::MakeFixture(args);
    }
    std::string Noise() const { return scratch_ / "noise.wav"; }
    std::string Noisy() const { return scratch_ / "noisy.wav"; }

    // Each test has its own fixture object and so its own folder. It is constructed before SetUp,
    // which already needs it for the file names.
    PNTest::ScratchFolder scratch_;
};

TEST_F(DenoiseTest, ProfileMatchesNoiseprof)
{
    const std::string prof = scratch_ / "prof.txt";
    ASSERT_EQ(Sox({Noise(), "-n", "noiseprof", prof}), "");
    // The numbers from sox have been through text and through our own reader, so this test relies
    // on the text form, and the values are compared with a tolerance.
    const NoiseProfile theirs = ReadNoiseProfile(PNTest::ReadFile(prof));
    auto node = boost::make_shared<FileNode>(Noise());
    const NoiseProfile ours = GetNoiseProfile(std::make_shared<SoundDataSource>(node->Data(), false, 0));
    ASSERT_EQ(ours.size(), 2u);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t r = 0; r < ours.size(); ++r) {
        // The lengths must agree before the loop, which uses one index for both rows.
        ASSERT_EQ(ours[r].size(), theirs[r].size()) << r;
        for (size_t i = 0; i < ours[r].size(); ++i)
            EXPECT_NEAR(ours[r][i], theirs[r][i], 1e-6) << r << "/" << i;
    }
}

TEST_F(DenoiseTest, NodeMatchesNoisered)
{
    auto noise = boost::make_shared<FileNode>(Noise());
    const NoiseProfile profile = GetNoiseProfile(std::make_shared<SoundDataSource>(noise->Data(), false, 0));
    auto source = boost::make_shared<FileNode>(Noisy());
    auto node = boost::make_shared<DenoiseEffect>(source, profile, 0.5);

    const std::string prof = scratch_ / "ours.txt";
    // Sox gets the profile the node itself uses, so a difference in the output comes from the
    // reduction and not from the measuring.
    PNTest::WriteFile(prof, node->ProfileText());
    const std::string ref = scratch_ / "ref.wav";
    ASSERT_EQ(Sox({Noisy(), "-e", "floating-point", "-b", "32", ref, "noisered", prof, "0.5"}), "");

    const std::vector<float> got = ReadAll(*node->MakeSoundData(false));
    const std::vector<float> expected = ReadAllOf(ref);
    // sox's own file stops short of the input's length; the node keeps the
    // input's length with the drained tail.
    ASSERT_EQ(got.size(), 2u * 88200);
    ASSERT_LE(expected.size(), got.size());
    // The comparison below runs only over what sox wrote. This bound keeps a reference that is far
    // too short from passing with hardly a sample compared.
    ASSERT_GT(expected.size(), got.size() * 9 / 10);
    double worst = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, double(std::fabs(got[i] - expected[i])));
    // The largest single difference counts, not an average: 2^-23 is about 1.2e-7 of full scale.
    EXPECT_LE(worst, std::ldexp(1.0, -23)) << "one 24-bit step";
}

TEST_F(DenoiseTest, ProfilesFitTheChannelsAndSaveAsText)
{
    auto source = boost::make_shared<FileNode>(Noisy());
    auto noise = boost::make_shared<FileNode>(Noise());
    const NoiseProfile measured = GetNoiseProfile(std::make_shared<SoundDataSource>(noise->Data(), false, 0));
    // Real rows are used because the fitted profile is passed on to a node with a two-channel
    // source. A single row has to serve both channels, and a third row has no channel to belong
    // to.
    const auto& a = measured[0];
    const auto& b = measured[1];
    struct Case {
        const char* name;
        NoiseProfile profile;
        NoiseProfile fitted;
    } cases[] = {
        {"one row repeated", {a}, {a, a}},
        {"surplus rows dropped", {a, b, a}, {a, b}},
    };
    for (const Case& c : cases) {
        auto node = boost::make_shared<DenoiseEffect>(source, c.profile, 0.25);
        // The expected text is written from the fitted rows, so the node has to hold the fitted
        // profile already before it is saved.
        const std::string text = WriteNoiseProfile(c.fitted);
        EXPECT_EQ(node->ProfileText(), text) << c.name;
        Serial::Value saved;
        node->Serialize(saved);
        // Loading gets the source and the saved value only, so the same text afterwards shows that
        // the rows were saved with the node.
        SoundEffectPtr restored = DeserializeEffect(saved, {source});
        ASSERT_TRUE(restored);
        EXPECT_EQ(dynamic_cast<DenoiseEffect&>(*restored).ProfileText(), text) << c.name;
        EXPECT_EQ(dynamic_cast<DenoiseEffect&>(*restored).Amount(), 0.25);
    }
    // A single row can be repeated for the other channels, but with no row there is nothing to
    // repeat.
    EXPECT_THROW(DenoiseEffect(source, {}, 0.5), std::invalid_argument) << "an empty profile";
}
