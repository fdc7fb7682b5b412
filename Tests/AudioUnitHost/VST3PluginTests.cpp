/*
 * Drives the VST3 plug-in wrapper from construction to destruction: rendering, latency, bypass,
 * channel counts, presets, error texts, the thread of termination and reuse through the instance
 * pool. Most of the sound tests feed known samples through a small test effect and compare the
 * output with the input, scaled where a gain is set. The tiny test plug-in exports hooks that
 * report what the host did to it, such as block sizes and terminations. These hooks can be reached
 * while its module is loaded, so tests look them up with an instance or a module pointer in hand.
 */
#include "AudioUnitHost/VST3Plugin.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

#include "AudioUnitHost/VST3ModuleSearch.h"
#include "PluginInterface/PluginInstancePool.h"
#include "AudioUnitHost/support/TestPlugins.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"

using PN::VST3Plugin;
using namespace PNTest;

namespace {

// Compares up to the shorter of the two lengths, so it says nothing about a difference in length,
// and gives 0 when either is empty.
float MaxError(const std::vector<float>& actual, const std::vector<float>& expected)
{
    float worst = 0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        worst = std::max(worst, std::fabs(actual[i] - expected[i]));
    return worst;
}

// Takes the samples by value, so the feed they come from stays as it was.
std::vector<float> Scaled(std::vector<float> samples, float gain)
{
    for (float& s : samples)
        s *= gain;
    return samples;
}

// Returns the sizes of the blocks the plug-in was given, up to 256 of them. The hook fills the
// buffer and returns the count, to which the vector is then cut; without the hook the result is
// empty.
std::vector<int> TinyBlocks()
{
    auto blocks = reinterpret_cast<int (*)(int*, int)>(TinyHook("PNTinyBlockSizes"));
    std::vector<int> sizes(256);
    sizes.resize(blocks ? blocks(sizes.data(), 256) : 0);
    return sizes;
}

void ResetTinyBlocks()
{
    if (auto reset = reinterpret_cast<void (*)()>(TinyHook("PNTinyResetBlocks")))
        reset();
}

constexpr std::uint32_t kGainParameter = 0; // the framework numbers parameters from 0

} // namespace

TEST(VST3Plugin, GainOfHalfScalesTheSoxSine)
{
    VST3Plugin plugin(DPFBundle("PNTestGain"), EffectClassId(DPFBundle("PNTestGain")));
    EXPECT_EQ(plugin.Name(), "PNTestGain");
    // A quarter of the range 0..2 is a gain of 0.5, the factor the output is compared with.
    plugin.SetParameterValue(kGainParameter, 0.25); // normalised over 0..2
    InputFeed feed{SoxSine(2, 20000), 2};
    const std::vector<float> out = RenderThrough(plugin, feed, 20000, 4096);
    EXPECT_LE(MaxError(out, Scaled(feed.samples, 0.5f)), 1e-6f);
}

TEST(VST3Plugin, LatencyIsSkippedSoTheOutputLinesUpWithTheInput)
{
    VST3Plugin plugin(DPFBundle("PNTestGainDelay"), EffectClassId(DPFBundle("PNTestGainDelay")));
    EXPECT_DOUBLE_EQ(plugin.Latency(), 100 / 44100.0); // before any set-up: 44.1 kHz
    InputFeed feed{SoxSine(2, 10000), 2};
    const std::vector<float> out = RenderThrough(plugin, feed, 10000, 1000);
    // The delay stays 100 samples, but rendering has set the rate to 48 kHz, so the same latency
    // is now shorter in seconds.
    EXPECT_DOUBLE_EQ(plugin.Latency(), 100 / 48000.0);
    EXPECT_LE(MaxError(out, feed.samples), 1e-6f);
    // 10000 frames were asked for and 100 more were read to make up for the delay, so the feed
    // ends at 10100. Reading the extra frames for each request would take it further.
    EXPECT_EQ(feed.position, 10100u) << "the input moves on by the latency once";
}

TEST(VST3Plugin, LongRequestsArriveInBlocksOfAtMost8192)
{
    VST3Plugin plugin(TinyBundle(), kTinyRecorder);
    // 20000 stereo frames make 40000 interleaved samples, so index 39999 below is the right
    // channel of the last frame.
    InputFeed feed{std::vector<float>(40000, 0.25f), 2};
    ResetTinyBlocks();
    plugin.InitRender(2, 48000, 20000, &InputFeed::Callback, &feed);
    // Clears the record again after the set-up, so that only blocks from the Render call are
    // counted.
    ResetTinyBlocks();
    std::vector<float> out(40000);
    plugin.Render(20000, out.data());
    plugin.FinishRender();
    // Two full blocks cover 16384 frames, and 20000 - 16384 leaves 3616 for the last.
    EXPECT_EQ(TinyBlocks(), (std::vector<int>{8192, 8192, 3616}));
    EXPECT_EQ(out[39999], 0.25f);
    auto withoutOutputChanges = reinterpret_cast<int (*)()>(TinyHook("PNTinyCallsWithoutOutputChanges"));
    ASSERT_NE(withoutOutputChanges, nullptr);
    EXPECT_EQ(withoutOutputChanges(), 0) << "every call has a list for output changes";
}

TEST(VST3Plugin, InfiniteTailReportsTenSeconds)
{
    VST3Plugin plugin(TinyBundle(), kTinyRecorder);
    EXPECT_EQ(plugin.TailTime(), 10.0);
}

TEST(VST3Plugin, BypassReturnsTheInput)
{
    VST3Plugin plugin(DPFBundle("PNTestGain"), EffectClassId(DPFBundle("PNTestGain")));
    // A setting of 0.1 is a gain of 0.2, so a bypass that failed to work would be plain to see.
    // The comparison is exact because the input has to come back unchanged.
    plugin.SetParameterValue(kGainParameter, 0.1);
    plugin.SetBypass(true);
    InputFeed feed{SoxSine(2, 5000), 2};
    EXPECT_EQ(RenderThrough(plugin, feed, 5000), feed.samples);
}

TEST(VST3Plugin, MonoRunsThroughAStereoOnlyEffect)
{
    VST3Plugin plugin(DPFBundle("PNTestGain"), EffectClassId(DPFBundle("PNTestGain")));
    EXPECT_TRUE(plugin.CanDo(1));
    plugin.SetParameterValue(kGainParameter, 0.25);
    // The feed has a single channel although the effect takes two, so the wrapper must widen the
    // input and hand one channel back, still at half the level.
    InputFeed feed{SoxSine(1, 6000), 1};
    const std::vector<float> out = RenderThrough(plugin, feed, 6000, 2500);
    EXPECT_LE(MaxError(out, Scaled(feed.samples, 0.5f)), 1e-6f);
}

TEST(VST3Plugin, RefusedChannelCountsWarnWithTheLinuxResultCodes)
{
    struct Case {
        const char* plugin;
        int channels;
        const char* warning;
    };
    // The warning carries two results in order: that of asking for the channel count, then that of
    // falling back to the default. In both cases the request is refused and the fallback succeeds.
    const Case cases[] = {
        {"PNTestMonoGain", 2, "refused 2 channels: requested kInternalError (4), default kResultOk/kResultTrue (0)."},
        {"tiny", 9, "refused 9 channels: requested kResultFalse (1), default kResultOk/kResultTrue (0)."},
    };
    for (const Case& c : cases) {
        const bool tiny = std::string(c.plugin) == "tiny";
        VST3Plugin plugin(tiny ? TinyBundle() : DPFBundle(c.plugin),
                          tiny ? std::string(kTinyRecorder) : EffectClassId(DPFBundle(c.plugin)));
        // Made after the plug-in, so messages from its construction are not captured and those of
        // CanDo are.
        PNTest::LogCapture log;
        EXPECT_FALSE(plugin.CanDo(c.channels)) << c.plugin;
        bool found = false;
        for (const auto& [level, line] : log.Lines())
            found |= level == PN::LogLevel::Warn && line.find(c.warning) != std::string::npos;
        // Gathers the whole log for the failure message, so a changed wording can be read from the
        // test output.
        std::string lines;
        for (const auto& [level, line] : log.Lines())
            lines += line + "\n";
        EXPECT_TRUE(found) << c.plugin << ": no warning containing \"" << c.warning << "\" in\n" << lines;
        // A refused count must not spoil the instance, so a supported one is asked for straight
        // afterwards.
        EXPECT_TRUE(plugin.CanDo(tiny ? 2 : 1)) << c.plugin << ": the plug-in's own count is still accepted";
    }
}

TEST(VST3Plugin, PresetMovedToAFreshInstanceReproducesItsOutput)
{
    const std::string bundle = DPFBundle("PNTestGain");
    const std::string id = EffectClassId(bundle);
    VST3Plugin first(bundle, id);
    // A gain of 0.3, far enough from a fresh instance's output for the check of the difference to
    // hold.
    first.SetParameterValue(kGainParameter, 0.15);
    InputFeed feed{SoxSine(2, 3000), 2};
    const std::vector<float> expected = RenderThrough(first, feed, 3000);
    const std::string preset = first.GetPreset();
    ASSERT_FALSE(preset.empty());

    VST3Plugin second(bundle, id);
    // The feed moves on with each render. Going back to the start gives every instance the same
    // samples, without which the outputs could not be compared.
    feed.position = 0;
    EXPECT_GT(MaxError(RenderThrough(second, feed, 3000), expected), 0.1f) << "a fresh instance differs";
    second.SetPreset(preset);
    feed.position = 0;
    EXPECT_LE(MaxError(RenderThrough(second, feed, 3000), expected), 1e-6f);

    // Clone returns a new object that the caller owns. It must carry the parameter over without a
    // preset being set by hand.
    std::unique_ptr<PN::PluginInterface> clone(first.Clone());
    feed.position = 0;
    EXPECT_LE(MaxError(RenderThrough(*clone, feed, 3000), expected), 1e-6f);
}

TEST(VST3Plugin, ConstructorErrorTexts)
{
    struct Case {
        std::string path;
        std::string classId;
        std::string error;
        bool terminated; // initialised before the failure, so terminated again
    };
    const std::string missing = "/nonexistent/Missing.vst3";
    // The rows follow the order of construction: loading the module, finding the class, creating
    // and initialising the component, then the checks made on it. An id in lower-case hex gets the
    // same answer as an unknown one.
    const Case cases[] = {
        {missing, kTinyRecorder, "Couldn't load VST module for " + missing + " : ", false},
        {TinyBundle(), "504E5431000000FF0A0B0C0D0E0F1011", "Couldn't load VST effect for " + TinyBundle(), false},
        {TinyBundle(), "504e5431000000010a0b0c0d0e0f1011", "Couldn't load VST effect for " + TinyBundle(), false},
        {TinyBundle(), kTinyNoCreate, "Cannot create VST3 effect component", false},
        {TinyBundle(), kTinyNoInitialize, "Cannot initialize VST3 effect component", false},
        {TinyBundle(), kTinyNoProcessor, "VST3 plugin does not provide audio processor interface", true},
        {TinyBundle(), kTinyNo32Bit, "32-bit sample size not supported", true},
        {TinyBundle(), kTinySynth, "Couldn't find main input bus", true},
        {TinyBundle(), kTinyNoOutput, "Couldn't find main output bus", true},
    };
    const auto module = PN::LoadVST3Module(TinyBundle()); // keeps the hooks loaded
    // The hook returns how many components have been terminated so far and writes the thread of
    // the last one through its argument.
    auto terminates = reinterpret_cast<int (*)(pthread_t*)>(TinyHook("PNTinyTerminates"));
    ASSERT_NE(terminates, nullptr);
    for (const Case& c : cases) {
        pthread_t thread{};
        const int before = terminates(&thread);
        try {
            VST3Plugin plugin(c.path, c.classId);
            ADD_FAILURE() << c.classId << ": no exception";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            // The loader's own text follows the prefix and can differ between systems, so only the
            // beginning is compared here. The other errors must match in full.
            if (c.path == missing) {
                EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
            } else {
                EXPECT_EQ(text, c.error) << c.classId;
            }
        }
        // A component that was initialised has to be terminated exactly once when the constructor
        // fails, and one that was not must be left alone. The difference of the two counts shows
        // either mistake.
        EXPECT_EQ(terminates(&thread) - before, c.terminated ? 1 : 0) << c.classId;
    }
}

TEST(VST3Plugin, MainBusIsFoundAfterAnAuxBus)
{
    // The output must equal the input sample for sample, which fails if the sound is sent to the
    // auxiliary bus instead of the main one.
    VST3Plugin plugin(TinyBundle(), kTinySidechain);
    InputFeed feed{SoxSine(2, 2000), 2};
    EXPECT_EQ(RenderThrough(plugin, feed, 2000), feed.samples);
}

TEST(VST3Plugin, RecipeNamesPathAndClass)
{
    VST3Plugin plugin(TinyBundle(), kTinyRecorder);
    const PN::PluginRecipe recipe = plugin.Recipe();
    EXPECT_TRUE(recipe.isVST);
    EXPECT_EQ(recipe.path, TinyBundle());
    EXPECT_EQ(recipe.memberId, kTinyRecorder);
    EXPECT_TRUE(recipe.preset.empty());
    EXPECT_EQ(plugin.Name(), "Tiny Recorder");
}

TEST(VST3Plugin, DestroyedOnAWorkerTheComponentIsTerminatedOnTheMainThread)
{
    PNTest::TestMainLoopScope loop;
    const auto module = PN::LoadVST3Module(TinyBundle()); // keeps the hooks loaded after the instance goes
    auto plugin = std::make_unique<VST3Plugin>(TinyBundle(), kTinyRecorder);
    auto terminates = reinterpret_cast<int (*)(pthread_t*)>(TinyHook("PNTinyTerminates"));
    ASSERT_NE(terminates, nullptr);
    pthread_t last{};
    const int before = terminates(&last);
    // The last reference goes on the worker, and the join makes sure its destructor has finished
    // before the count is read.
    std::thread([&] { plugin.reset(); }).join();
    EXPECT_EQ(terminates(&last), before) << "nothing is terminated on the worker";
    // The termination is carried out by the main loop, so the loop has to run before the count can
    // rise. The recorded thread is then compared with the one running the test.
    ASSERT_TRUE(loop->RunUntil([&] { return terminates(&last) == before + 1; }));
    EXPECT_TRUE(pthread_equal(last, pthread_self()));
}

TEST(VST3Plugin, PoolBuildsAndReusesVST3PluginsFromRecipes)
{
    PN::RegisterVST3PluginFactory();
    const std::string bundle = DPFBundle("PNTestGain");
    std::string halfGain;
    {
        // The block makes a preset with a gain of 0.5 and destroys its instance at the end, so the
        // pool has to build its own from the recipe.
        VST3Plugin source(bundle, EffectClassId(bundle));
        source.SetParameterValue(kGainParameter, 0.25);
        InputFeed feed{std::vector<float>(200, 0.5f), 2};
        RenderThrough(source, feed, 100);
        halfGain = source.GetPreset();
    }
    PN::PluginRecipe recipe;
    recipe.isVST = true;
    recipe.path = bundle;
    recipe.memberId = EffectClassId(bundle);
    recipe.preset = halfGain;
    InputFeed feed{std::vector<float>(200, 0.5f), 2};

    PN::PluginInterfacePtr first = PN::PluginInstancePool::Acquire(recipe);
    ASSERT_NE(dynamic_cast<VST3Plugin*>(first.get()), nullptr);
    // 0.5 at a gain of 0.5 gives 0.25, for 100 frames of two channels. This shows the preset in
    // the recipe was applied.
    EXPECT_EQ(RenderThrough(*first, feed, 100), std::vector<float>(200, 0.25f));
    // Kept for comparing addresses. Resetting the pointer hands the instance back to the pool
    // instead of destroying it.
    PN::PluginInterface* raw = first.get();
    first.reset();

    // The recipe now asks for no preset, so the reused instance must go back to the state it was
    // first built with. If it kept the gain of 0.5, the last render would give 0.25 instead of
    // 0.5.
    recipe.preset.clear();
    PN::PluginInterfacePtr second = PN::PluginInstancePool::Acquire(recipe);
    EXPECT_EQ(second.get(), raw) << "the parked instance comes back";
    feed.position = 0;
    EXPECT_EQ(RenderThrough(*second, feed, 100), std::vector<float>(200, 0.5f)) << "with its first state";
}
