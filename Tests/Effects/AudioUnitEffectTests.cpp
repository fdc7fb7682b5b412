// The plug-in node over a fake gain plug-in behind the instance interface:
// output is the gain times the input with nothing shifted, heard before
// processing and after, through the configured instance or pool instances;
// saved and restored; a restored node without its plug-in path fails to read;
// the pool takes instances back and hands them out again with the wanted
// preset; reads render once per request and move the input only on a jump.

#include "EffectStack/EffectRegistry.h"
#include "Effects/AudioUnitEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/support/EffectsTesting.h"
#include "PluginInterface/PluginInstancePool.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace PN;
using namespace PN::Testing;

// The node reads a preference through the interpreter, whose process-lifetime
// allocations LeakSanitizer would report at exit; the file names only
// third-party libraries.
extern "C" const char* __lsan_default_options()
{
    // Adjacent literals and the PN_SOURCE_DIR macro join into one option string at compile time.
    // print_suppressions=0 keeps LeakSanitizer from listing the suppressions it matched at exit.
    return "suppressions=" PN_SOURCE_DIR "/tools/lsan.supp:print_suppressions=0";
}

namespace {

constexpr double kRate = 44100.0;
// The registered factory accepts this path alone, and Recipe reports the same one, so a recipe
// taken from a FakeGain can be built again through the factory.
const std::string kPath = "/plugins/FakeGain.vst3";

// A gain plug-in whose state (its preset) is the gain as text. A member id
// starting with "ratio2" makes one that consumes two input frames per output
// frame and keeps the first of each pair.
class FakeGain : public PluginInterface {
public:
    FakeGain(std::string memberId, double gain) : memberId_(std::move(memberId)), gain_(gain) {}

    // Counts calls to Render on this object alone, including one that throws. A clone or a pool
    // instance has its own counter, so a test can tell which instance did the work.
    int renders = 0;
    int finishes = 0;
    // One-shot: the next Render clears it and throws, and the one after that works again.
    bool failNextRender = false;

    std::string Name() override { return "Fake Gain"; }
    PluginRecipe Recipe() override
    {
        PluginRecipe recipe;
        recipe.isVST = true;
        recipe.path = kPath;
        recipe.memberId = memberId_;
        return recipe;
    }
    // The copy carries only the id and the gain. Its counters start at zero and it has no input
    // callback until InitRender is called on it, and it is not entered in gBuilt.
    PluginInterface* Clone() override { return new FakeGain(memberId_, gain_); }
    wxWindow* InstantiateGUI(wxWindow*) override { return nullptr; }
    bool IsViewResizable() override { return false; }
    bool CanDo(int) override { return true; }
    double Latency() override { return 0; }
    double TailTime() override { return 0; }
    // rfind with position 0 is a starts-with test. An id beginning with "nan" reports a ratio that
    // is not a number, while Render still works from Ratio(), which is 1 for such an id.
    double TimeRatio() override { return memberId_.rfind("nan", 0) == 0 ? std::nan("") : Ratio(); }
    // std::to_string keeps six decimals, so 0.5 becomes "0.500000". The gains used here, 0.25, 0.5
    // and 1, survive the trip through text exactly; a gain with more decimals would not.
    std::string GetPreset() override { return std::to_string(gain_); }
    void SetPreset(const std::string& preset) override { gain_ = std::stod(preset); }
    int CountFactoryPresets() override { return 0; }
    std::string GetFactoryPreset(int) override { return {}; }
    void SetFactoryPreset(int) override {}
    void SetPitchParam(double) override {}
    void SetRateParam(double) override {}
    bool CanBypass() override { return false; }
    void SetBypass(bool) override {}
    // Has to run before Render, which calls input_ without a null check and sizes its buffers by
    // channels_. The rate and the frame limit are ignored.
    void InitRender(int channels, double, std::int64_t, RenderInputCallback input, void* user) override
    {
        channels_ = channels;
        input_ = input;
        user_ = user;
    }
    void FinishRender() override { ++finishes; }
    void Render(int frames, float* out) override
    {
        ++renders;
        // The flag is cleared before the throw so that a retry succeeds. Nothing has been pulled
        // from the input at this point.
        if (failNextRender) {
            failNextRender = false;
            throw std::runtime_error("render failed");
        }
        // Samples are interleaved, and the input needs ratio times as many frames as the output.
        // With ratio 2 and two channels, 10 output frames pull 20 input frames, and output frame 3
        // of channel 1 is in[3 * 2 * 2 + 1], which is input frame 6.
        const int ratio = Ratio();
        std::vector<float> in(size_t(frames) * size_t(ratio) * size_t(channels_));
        input_(frames * ratio, in.data(), user_);
        for (size_t f = 0; f < size_t(frames); ++f)
            for (size_t c = 0; c < size_t(channels_); ++c)
                out[f * size_t(channels_) + c] = float(gain_) * in[f * size_t(ratio) * size_t(channels_) + c];
    }

private:
    int Ratio() const { return memberId_.rfind("ratio2", 0) == 0 ? 2 : 1; }

    std::string memberId_;
    double gain_;
    int channels_ = 0;
    RenderInputCallback input_ = nullptr;
    void* user_ = nullptr;
};

// Every instance the pool had built, in order (parked ones are never deleted within a test).
std::vector<FakeGain*> gBuilt;

// Fixture for the plug-in node. The effect registry, the factory and the script definitions are
// set up once for the suite, while the list of built instances starts empty in each test.
class AudioUnitEffectTest : public ScratchCacheTest {
protected:
    static void SetUpTestSuite()
    {
        RegisterBuiltInEffects();
        // The class id becomes the member id, so it also selects the ratio of the new instance.
        // The gain starts at 1.0, which none of the nodes here is configured with, so correctly
        // scaled output shows that the node's preset reached the pool instance.
        RegisterVST3InstanceFactory([](const std::string& path, const std::string& classId) -> PluginInterface* {
            if (path != kPath)
                throw std::runtime_error("no such plug-in: " + path);
            // The raw pointer goes to the caller as the result; gBuilt only keeps a second,
            // non-owning copy for the tests to look at.
            gBuilt.push_back(new FakeGain(classId, 1.0));
            return gBuilt.back();
        });
        // The node asks the scripts whether to load out of process.
        EvalSchemeString("(define (call-with-handler procedure . arguments) (apply procedure arguments))"
                         "(define out-of-process #f)"
                         "(define (get-pref key) (and (eq? key 'load-audio-units-out-of-process) out-of-process))");
    }

    void SetUp() override
    {
        ScratchCacheTest::SetUp();
        // Drops the pointers without deleting the instances, which may still be parked in the
        // pool.
        gBuilt.clear();
    }

    // Parks are process-wide: each test's instances have a member id of their own.
    static std::string MemberId(const std::string& prefix = "")
    {
        // The prefix has to come first because FakeGain looks for "ratio2" and "nan" at the start
        // of the id. Without an id of its own, a test could be handed an instance parked by an
        // earlier one, and its counts would be off.
        return prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    static std::vector<std::vector<float>> Input(PN::SampleTime frames)
    {
        // The channels differ in start value and in the sign of their factor, so output with
        // swapped channels would not match.
        std::vector<float> a = Counting(size_t(frames), 1.0f), b = Counting(size_t(frames), -3.0f);
        for (float& v : a)
            v *= 0.001f;
        for (float& v : b)
            v *= -0.002f;
        return {a, b};
    }

    // Takes the channels by value, so the caller's input stays as it was. Gains of 0.5 and 0.25
    // are powers of two and scale these floats without rounding, which lets the tests compare with
    // exact equality.
    static std::vector<std::vector<float>> Scaled(std::vector<std::vector<float>> channels, float gain)
    {
        for (auto& channel : channels)
            for (float& v : channel)
                v *= gain;
        return channels;
    }
};

TEST_F(AudioUnitEffectTest, GainPlugInHalvesTheInputBeforeAndAfterProcessing)
{
    struct Case {
        const char* name;
        // Passed to the node as its third and fifth constructor arguments.
        bool live, handOver;
        bool configuredRenders; // the player's data borrows the configured instance
        bool heldAfter;         // the node still holds it once processed
    };
    const Case cases[] = {
        {"pool instances only", false, false, false, false},
        {"live instance", true, false, true, true},
        {"instance handed over", false, true, true, false},
    };
    // Longer than the most frames one read can deliver, so rendering it all takes several reads
    // and shows any gap or repeat where they meet.
    const auto input = Input(100000);
    const auto expected = Scaled(input, 0.5f);
    for (const Case& c : cases) {
        auto source = boost::make_shared<SamplesNode>(kRate, input);
        auto unit = boost::make_shared<FakeGain>(MemberId(c.name), 0.5);
        auto node = boost::make_shared<AudioUnitEffect>(source, unit, c.live, false, c.handOver);
        EXPECT_EQ(node->Area().Channel(1).Ranges(), (std::vector<Range>{Range{0, 100000}})) << c.name;

        // Heard before processing: the player's data renders live.
        EXPECT_FALSE(node->IsProcessed()) << c.name;
        EXPECT_EQ(Render(node, true), expected) << c.name << " (player, unprocessed)";
        // Checked before the next Render call, so the count reflects the player's data alone. It
        // stays 0 when a pool instance did the rendering.
        EXPECT_EQ(unit->renders > 0, c.configuredRenders) << c.name;
        // Other readers get the plug-in's output too, never the unwritten cache file.
        EXPECT_EQ(Render(node), expected) << c.name << " (unprocessed)";

        ASSERT_TRUE(ProcessToEnd(node)) << c.name;
        EXPECT_EQ(Render(node), expected) << c.name << " (processed)";
        EXPECT_EQ(Render(node, true), expected) << c.name << " (player, processed)";
        EXPECT_EQ(node->HoldsSourceUnit(), c.heldAfter) << c.name;
    }
}

TEST_F(AudioUnitEffectTest, SavedAndRestoredRendersThroughThePool)
{
    const auto input = Input(5000);
    auto source = boost::make_shared<SamplesNode>(kRate, input);
    auto unit = boost::make_shared<FakeGain>(MemberId(), 0.5);
    // This node is live and keeps its configured instance, so the render count of that instance at
    // the end shows whether the restored node ever touched it.
    auto node = boost::make_shared<AudioUnitEffect>(source, unit, true, false, false);

    Serial::Value saved;
    node->Serialize(saved);
    Serial::Value reread;
    // Going through JSON text, rather than handing over the saved value directly, also checks that
    // each member survives being written and parsed.
    Serial::Parse(Serial::ToJsonText(saved), reread);
    const Serial::Object& members = reread.GetObject();
    EXPECT_EQ(members.at("id").GetString(), "audio-unit");
    // A VST recipe has no such codes: they are saved as the text "(null)" and come back as 0
    // below.
    for (const char* key : {"type", "sub-type", "manu"})
        EXPECT_EQ(members.at(key).GetString(), "(null)") << key;
    EXPECT_EQ(members.at("preset").GetString(), unit->GetPreset());
    EXPECT_EQ(members.at("vst-path").GetString(), kPath);
    EXPECT_EQ(members.at("vst-id").GetString(), MemberId());

    // A VST plug-in renders in this process whatever the preference asks.
    EvalSchemeString("(set! out-of-process #t)");
    const SoundEffectPtr restored = DeserializeEffect(reread, {source});
    // The script variable outlives this test, so it is put back for the tests that follow.
    EvalSchemeString("(set! out-of-process #f)");
    auto* plugin = dynamic_cast<AudioUnitEffect*>(restored.get());
    ASSERT_TRUE(plugin);
    EXPECT_FALSE(plugin->HoldsSourceUnit());
    EXPECT_EQ(plugin->UnitRate(), 1.0);
    const PluginRecipe& recipe = plugin->Recipe();
    EXPECT_EQ(recipe.typeCode, 0);
    EXPECT_EQ(recipe.subtypeCode, 0);
    EXPECT_EQ(recipe.manufacturerCode, 0);
    EXPECT_TRUE(recipe.isVST);
    // The recipe still records what the preference asked for at the time of loading.
    EXPECT_TRUE(recipe.outOfProcess);

    const auto expected = Scaled(input, 0.5f);
    // The factory builds with gain 1.0, so the halved output can only come from the saved preset.
    EXPECT_EQ(Render(restored, true), expected);
    ASSERT_TRUE(ProcessToEnd(restored));
    EXPECT_EQ(Render(restored), expected);
    EXPECT_EQ(unit->renders, 0) << "a restored node renders through pool instances only";
}

TEST_F(AudioUnitEffectTest, RestoredWithoutItsPlugInPathFailsToLoad)
{
    auto source = boost::make_shared<SamplesNode>(kRate, Input(3000));
    auto node = boost::make_shared<AudioUnitEffect>(source, boost::make_shared<FakeGain>(MemberId(), 0.5), false,
                                                    false, false);
    Serial::Value saved;
    node->Serialize(saved);
    // Without the path the node is still created, but its recipe no longer counts as a VST. The
    // failure appears only when samples are wanted.
    saved.GetObject().erase("vst-path");
    const SoundEffectPtr restored = DeserializeEffect(saved, {source});
    ASSERT_TRUE(restored);
    EXPECT_FALSE(dynamic_cast<AudioUnitEffect&>(*restored).Recipe().isVST);

    // Making the data succeeds even though there is no plug-in; the first read is what throws.
    const SoundDataPtr player = restored->MakeSoundData(true);
    std::vector<float> out(2 * 100);
    try {
        player->GetSamples(out.data(), 0, 100);
        ADD_FAILURE() << "reading a node without its plug-in succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AudioUnit failed to load for processing.");
    }

    // Processing records the same failure.
    restored->StartProcessing([] {});
    // Processing reports through the node and not by throwing here, so the loop updates the cache
    // and looks for an error text, for at most 20 seconds.
    const bool failed = PNTest::TestMainLoop::Instance().RunUntil(
        [&] {
            restored->UpdateCache();
            return !restored->ProcessingError().empty();
        },
        std::chrono::seconds(20));
    // Stops before the assertion, because a failing ASSERT returns at once and would leave the
    // processing running.
    restored->StopProcessing();
    ASSERT_TRUE(failed);
    EXPECT_NE(restored->ProcessingError().find("AudioUnit failed to load for processing."), std::string::npos)
        << restored->ProcessingError();
    EXPECT_TRUE(gBuilt.empty());
}

TEST_F(AudioUnitEffectTest, PoolTakesInstancesBackAndHandsThemOutWithTheWantedPreset)
{
    const auto input = Input(4000);
    auto source = boost::make_shared<SamplesNode>(kRate, input);
    // The gain of this temporary does not matter: a recipe holds no preset, so nodes with gains
    // 0.25 and 0.5 share one key and can share one instance.
    const std::string key = MakePluginRecipeKey(FakeGain(MemberId(), 1.0).Recipe());
    PluginInstancePool& pool = PluginInstancePool::Instance();

    auto quarter = boost::make_shared<AudioUnitEffect>(source, boost::make_shared<FakeGain>(MemberId(), 0.25), false,
                                                       false, false);
    // The data made inside Render is gone when it returns, which is what sends the instance back
    // to the pool for the checks below.
    EXPECT_EQ(Render(quarter, true), Scaled(input, 0.25f));
    ASSERT_EQ(gBuilt.size(), 1u);
    EXPECT_EQ(gBuilt[0]->finishes, 1) << "the pool ends rendering when the data lets go";
    EXPECT_EQ(pool.ParkedCount(key), 1u);

    // Another node of the same plug-in gets the parked instance with its own preset.
    auto half = boost::make_shared<AudioUnitEffect>(source, boost::make_shared<FakeGain>(MemberId(), 0.5), false,
                                                    false, false);
    // Player data takes its instance when it is made, before any read. Holding the data here keeps
    // the instance out of the pool while the counts are checked.
    const SoundDataPtr data = half->MakeSoundData(true);
    EXPECT_EQ(pool.ParkedCount(key), 0u);
    EXPECT_EQ(gBuilt.size(), 1u) << "no new instance while one is parked";
    std::vector<float> out(2 * 4000);
    ASSERT_EQ(data->GetSamples(out.data(), 0, 4000), 4000);
    EXPECT_EQ(Deinterleave(out, 2), Scaled(input, 0.5f));
    // The same instance carried 0.25 for the first node, so the preset is set anew at each handing
    // out.
    EXPECT_EQ(gBuilt[0]->GetPreset(), std::to_string(0.5));
}

TEST_F(AudioUnitEffectTest, ReadsRenderOncePerRequestAndMoveTheInputOnlyOnAJump)
{
    // Each sample equals its frame number, so a value read back tells which input frame it came
    // from. Whole numbers this small, and their halves, are exact in a float.
    std::vector<float> ramp = Counting(100000, 0.0f);
    auto source = std::make_shared<MemoryData>(kRate, std::vector<std::vector<float>>{ramp});
    auto unit = boost::make_shared<FakeGain>(MemberId(), 0.5);
    auto data = std::make_shared<AudioUnitData>(source, true, true, false, unit, unit->Recipe(), 1.0, false);
    data->Prepare();
    EXPECT_FALSE(data->Ready()) << "processing data makes its unit on the first read";

    struct Case {
        const char* name;
        PN::SampleTime first, count;
        int renders; // after the read
    };
    // The render counts add up over the cases. Frames 100 to 109 cost one render and asking again
    // costs none; 110 to 129 follow on directly and make it 2, then each jump adds one more.
    const Case cases[] = {
        {"first read at 100 moves the input there", 100, 10, 1},
        {"the same block again", 100, 10, 1},
        {"the next block", 110, 20, 2},
        {"a jump back", 5, 10, 3},
        {"a jump forward", 5000, 10, 4},
    };
    for (const Case& c : cases) {
        std::vector<float> out(size_t(c.count));
        ASSERT_EQ(data->GetSamples(out.data(), c.first, c.count), c.count) << c.name;
        for (PN::SampleTime i = 0; i < c.count; ++i)
            ASSERT_EQ(out[size_t(i)], 0.5f * float(c.first + i)) << c.name << ", frame " << i;
        EXPECT_EQ(unit->renders, c.renders) << c.name;
    }
    EXPECT_EQ(data->RenderUnit(), unit) << "borrowed, not cloned";

    std::vector<float> big(100000);
    // A request above the limit is cut short, not refused, so a caller has to go by the returned
    // count and ask again for the rest.
    EXPECT_EQ(data->GetSamples(big.data(), 0, 90000), AudioUnitData::kMaxRenderFrames);

    // A block whose rendering failed is rendered again when asked for again, never handed out stale.
    unit->failNextRender = true;
    std::vector<float> out(10);
    EXPECT_THROW(data->GetSamples(out.data(), 300, 10), std::runtime_error);
    // Frames 300 to 309 must come out as 150 to 154.5, which also shows that the input stands at
    // the right place after the failure.
    ASSERT_EQ(data->GetSamples(out.data(), 300, 10), 10);
    for (PN::SampleTime i = 0; i < 10; ++i)
        ASSERT_EQ(out[size_t(i)], 0.5f * float(300 + i)) << "after a failed render, frame " << i;
}

TEST_F(AudioUnitEffectTest, TimeRatioShortensTheAreaAndMapsPositions)
{
    struct Case {
        const char* name;
        const char* idPrefix;
        PN::SampleTime frames;
        PN::SampleTime length;             // of the node
        PN::SampleTime forward, forwardTo; // a dependency position and its node position
        PN::SampleTime backward, backwardTo;
    };
    // With ratio 2, 1001 frames give 1001 / 2 = 500 whole output frames. Going forward, 999 / 2
    // rounds down to 499, and 5000 is held at the last node frame, 499. Going back, 499 * 2 is
    // 998, and 5000 is held at the last dependency frame, 1000.
    const Case cases[] = {
        {"ratio 1", "", 1001, 1001, 700, 700, 700, 700},
        {"ratio 2", "ratio2-", 1001, 500, 999, 499, 499, 998},
        {"ratio 2, past the end", "ratio2-", 1001, 500, 5000, 499, 5000, 1000},
    };
    for (const Case& c : cases) {
        const auto input = Input(c.frames);
        auto source = boost::make_shared<SamplesNode>(kRate, input);
        auto node = boost::make_shared<AudioUnitEffect>(
            source, boost::make_shared<FakeGain>(MemberId(c.idPrefix), 0.5), false, false, false);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ(node->Area().Channel(channel).Ranges(), (std::vector<Range>{Range{0, c.length}})) << c.name;
        // TransformPosition changes the position in place, so it is set again before the backward
        // call. True maps from the dependency to the node, false the other way.
        PN::SampleTime pos = c.forward;
        node->TransformPosition(pos, 0, 0, true);
        EXPECT_EQ(pos, c.forwardTo) << c.name;
        pos = c.backward;
        node->TransformPosition(pos, 0, 0, false);
        EXPECT_EQ(pos, c.backwardTo) << c.name;

        ASSERT_TRUE(ProcessToEnd(node)) << c.name;
        EXPECT_EQ(MCCacheFrameCounts(node->GetPreviewCache()), (std::vector<PN::SampleTime>{c.length, c.length}))
            << c.name;
        const auto rendered = Render(node);
        ASSERT_EQ(rendered.size(), 2u) << c.name;
        ASSERT_EQ(rendered[0].size(), size_t(c.length)) << c.name;
        // Whole-number division recovers the ratio: 1001 / 500 is 2 and 1001 / 1001 is 1. Output
        // frame 499 then compares with input frame 998.
        const size_t step = size_t(c.frames / c.length);
        for (size_t i = 0; i < size_t(c.length); ++i)
            ASSERT_EQ(rendered[1][i], 0.5f * input[1][i * step]) << c.name << ", frame " << i;
    }

    // A dependency without frames gives an empty area.
    auto empty = boost::make_shared<SamplesNode>(kRate, std::vector<std::vector<float>>{{}});
    auto node = boost::make_shared<AudioUnitEffect>(empty, boost::make_shared<FakeGain>(MemberId(), 0.5), false,
                                                    false, false);
    EXPECT_TRUE(node->Area().Channel(0).Empty());

    // A ratio that maps no length is refused before anything is built from it.
    auto source = boost::make_shared<SamplesNode>(kRate, Input(100));
    // The "nan-" prefix makes TimeRatio return a value that is not a number, and the constructor
    // itself throws, so no node with a meaningless area can exist.
    EXPECT_THROW(AudioUnitEffect(source, boost::make_shared<FakeGain>(MemberId("nan-"), 0.5), false, false, false),
                 std::invalid_argument);
}

} // namespace
