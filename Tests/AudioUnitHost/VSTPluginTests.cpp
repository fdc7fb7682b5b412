#include "AudioUnitHost/VSTPlugin.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "AudioUnitHost/VSTEffectLoader.h"
#include "AudioUnitHost/support/TestPlugins.h"
#include "Platform/VST2/VST2ABI.h"
#include "PluginInterface/PluginInstancePool.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

using PN::VSTPlugin;
using namespace PNTest;

namespace {

const std::string kEQ = "/usr/lib/vst/3BandEQ-vst.so";

// The effect's own processReplacing in 512-frame blocks, set up as the host would.
std::vector<float> ProcessDirectly(const std::string& path, const std::vector<float>& input, double rate)
{
    AEffect* effect = PN::LoadVSTEffect(path, 0);
    // Rate and block size are set after effOpen and before effMainsChanged switches processing on;
    // the shutdown below goes the other way, off first and then closed.
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0);
    const std::size_t frames = input.size() / 2;
    std::vector<float> output(input.size());
    // The effect wants one buffer per channel while the input is interleaved, so each block is
    // split before the call and woven together after it.
    std::vector<float> in[2] = {std::vector<float>(512), std::vector<float>(512)};
    std::vector<float> out[2] = {std::vector<float>(512), std::vector<float>(512)};
    float* inPtrs[2] = {in[0].data(), in[1].data()};
    float* outPtrs[2] = {out[0].data(), out[1].data()};
    for (std::size_t at = 0; at < frames; at += 512) {
        // The last block may be short: 48000 frames make 93 full blocks and one of 384.
        const std::size_t k = std::min<std::size_t>(512, frames - at);
        for (std::size_t f = 0; f < k; ++f)
            for (int c = 0; c < 2; ++c)
                in[c][f] = input[(at + f) * 2 + c];
        effect->processReplacing(effect, inPtrs, outPtrs, static_cast<VstInt32>(k));
        for (std::size_t f = 0; f < k; ++f)
            for (int c = 0; c < 2; ++c)
                output[(at + f) * 2 + c] = out[c][f];
    }
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0);
    return output;
}

// Gives -1 when no parameter has the name, so the result must be checked before it is used as an
// index.
int ParamIndex(VSTPlugin& plugin, const std::string& name)
{
    for (int i = 0; i < plugin.NumParams(); ++i)
        if (plugin.ParamName(i) == name)
            return i;
    return -1;
}

// sox's "RMS amplitude" of interleaved stereo at 48 kHz.
double SoxRMS(const std::vector<float>& samples, const ScratchFolder& scratch, const std::string& name)
{
    const std::string path = scratch / name;
    // The samples go out as bare 32-bit floats without a header, which is why the command has to
    // name format, rate and channels.
    WriteFile(path, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
    ToolOptions options;
    // sox prints its stat report on standard error, so that stream has to end up in the text
    // searched below.
    options.errorsToOutput = true;
    const ToolResult r = RunToolWith({"sox", "-t", "f32", "-r", "48000", "-c", "2", path, "-n", "stat"}, options);
    // The label is matched with its column padding. A missing line gives -1, which no real RMS can
    // be, so the caller's check for a value above 0 catches it.
    const std::size_t at = r.out.find("RMS     amplitude:");
    if (at == std::string::npos)
        return -1;
    return std::atof(r.out.c_str() + at + std::strlen("RMS     amplitude:"));
}

// F has to be the hook's exact function pointer type; the cast hides any mismatch from the
// compiler.
template <typename F>
F VSTHook(const std::string& kind, const char* name)
{
    return reinterpret_cast<F>(StandInHook(kind, name));
}

} // namespace

TEST(VSTPlugin, RenderEqualsTheEffectsOwnProcessing)
{
    if (InstalledVST2(kEQ).empty()) {
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    }
    const std::vector<float> sine = SoxSine(2, 48000, 1000.0);
    VSTPlugin plugin(kEQ, 0);
    EXPECT_EQ(plugin.Name(), "3 Band EQ");
    InputFeed feed{sine, 2};
    const std::vector<float> rendered = RenderThrough(plugin, feed, 48000, 3000);
    // Compared without a tolerance: the same library gets the same input both ways, so a lost,
    // shifted or altered sample fails.
    EXPECT_EQ(rendered, ProcessDirectly(kEQ, sine, 48000.0));
}

TEST(VSTPlugin, MasterAtItsMinimumLowersTheRMSByWhatItsDisplaySays)
{
    if (InstalledVST2(kEQ).empty()) {
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    }
    ScratchFolder scratch;
    const std::vector<float> sine = SoxSine(2, 48000, 1000.0);
    VSTPlugin plugin(kEQ, 0);
    const int master = ParamIndex(plugin, "Master");
    ASSERT_GE(master, 0);
    plugin.SetParameter(master, 0.0);
    // atof reads the leading number of the display text. Text that is not a number would give 0
    // and fail the next check.
    const double shown = std::atof(plugin.ParamDisplay(master).c_str());
    EXPECT_LT(shown, -1.0) << plugin.ParamDisplay(master) << " " << plugin.ParamLabel(master);
    InputFeed feed{sine, 2};
    const std::vector<float> rendered = RenderThrough(plugin, feed, 48000);
    const double before = SoxRMS(sine, scratch, "in.f32");
    const double after = SoxRMS(rendered, scratch, "out.f32");
    // A failed sox run (-1) or silence (0) would make the logarithm below meaningless.
    ASSERT_GT(before, 0);
    ASSERT_GT(after, 0);
    // The ratio is turned into decibels: an RMS one tenth of the input's gives -20, which may
    // differ from the display by up to 1.
    EXPECT_NEAR(20 * std::log10(after / before), shown, 1.0);

    // The preset text moved to a fresh instance reproduces the output.
    VSTPlugin fresh(kEQ, 0);
    fresh.SetPreset(plugin.GetPreset());
    InputFeed again{sine, 2};
    const std::vector<float> reproduced = RenderThrough(fresh, again, 48000);
    // Eight significant digits do not always give a float back exactly
    // (0.052631579 here): the output may differ far below hearing.
    float worst = 0;
    // Indexes both buffers by the length of the first, which relies on both renders having asked
    // for the same 48000 frames.
    for (std::size_t i = 0; i < rendered.size(); ++i)
        worst = std::max(worst, std::fabs(reproduced[i] - rendered[i]));
    EXPECT_LT(worst, 1e-6f) << fresh.GetPreset();
}

TEST(VSTPlugin, EdgeCases)
{
    {
        SCOPED_TRACE("2 in, 2 out");
        VSTPlugin plugin(StandInVST2("Gain"), 0);
        EXPECT_TRUE(plugin.CanDo(2));
        EXPECT_FALSE(plugin.CanDo(3));
        InputFeed feed{std::vector<float>(30, 0.25f), 3};
        // ADD_FAILURE is reached only if nothing is thrown, and the text is compared so that some
        // other runtime_error does not pass for this one.
        try {
            plugin.InitRender(3, 48000, 0, &InputFeed::Callback, &feed);
            ADD_FAILURE() << "three channels accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "VSTPlugin::InitRender ConfigureChannels error");
        }
        // One line per parameter: name, TAB, value, LF. Values carry up to eight significant
        // digits, so 0.123456789 comes back as 0.12345679, and 2 to the power -20 in exponent
        // form.
        EXPECT_EQ(plugin.GetPreset(), "Gain\t0.5\nMix\t1\n");
        plugin.SetParameter(0, 0.123456789);
        EXPECT_EQ(plugin.GetPreset(), "Gain\t0.12345679\nMix\t1\n");
        plugin.SetParameter(0, std::ldexp(1.0, -20));
        EXPECT_EQ(plugin.GetPreset(), "Gain\t9.5367432e-07\nMix\t1\n");
        EXPECT_DOUBLE_EQ(plugin.TailTime(), 0.0);
        EXPECT_EQ(plugin.Recipe().memberId, "0");
        EXPECT_TRUE(plugin.Recipe().isVST);
    }
    {
        SCOPED_TRACE("bypass");
        VSTPlugin plugin(StandInVST2("Gain"), 0);
        const std::vector<float> input = SoxSine(2, 1000);
        InputFeed feed{input, 2};
        plugin.InitRender(2, 48000, 0, &InputFeed::Callback, &feed);
        plugin.SetBypass(true);
        // Cleared only after InitRender and SetBypass, so that whatever opening and setting up
        // sent is not counted against the bypassed render.
        VSTHook<void (*)()>("Gain", "PNStandInResetEvents")();
        std::vector<float> out(input.size());
        plugin.Render(1000, out.data());
        EXPECT_EQ(out, input);
        int events[8];
        EXPECT_EQ(VSTHook<int (*)(int*, int)>("Gain", "PNStandInEvents")(events, 8), 0) << "nothing sent";
        EXPECT_EQ(VSTHook<int (*)()>("Gain", "PNStandInProcessCalls")(), 0);
    }
    {
        SCOPED_TRACE("mono in, stereo out; Mix and Drive; tail 22050");
        VSTPlugin plugin(StandInVST2("MonoToStereo"), 0);
        EXPECT_EQ(plugin.Name(), "StandInMonoToStereo");
        auto arrangements = VSTHook<void (*)(int*)>("MonoToStereo", "PNStandInArrangements");
        struct Case {
            int channels;
            int values[4]; // input type, count; output type, count
        };
        // The effect's input stays mono in both cases; only its output follows the channel count
        // asked for.
        for (const Case& c : {Case{1, {kSpeakerArrMono, 1, kSpeakerArrMono, 1}},
                              Case{2, {kSpeakerArrMono, 1, kSpeakerArrStereo, 2}}}) {
            InputFeed feed{std::vector<float>(100 * c.channels, 0.5f), c.channels};
            const std::vector<float> out = RenderThrough(plugin, feed, 100, 100, 44100);
            int values[4];
            arrangements(values);
            EXPECT_EQ(std::vector<int>(values, values + 4), std::vector<int>(c.values, c.values + 4)) << c.channels;
            EXPECT_FLOAT_EQ(out[0], 0.5f * 0.5f) << c.channels; // in x Mix, which starts at 0.5
        }
        // 22050 samples at the 44100 Hz of the renders above are half a second.
        EXPECT_DOUBLE_EQ(plugin.TailTime(), 0.5);
        // Lines are matched by name, not by place: Mix is parameter 0 although its line comes
        // second, and Gain, which this effect lacks, changes nothing.
        plugin.SetPreset("Gain\t0.25\nMix\t0.75\n");
        EXPECT_FLOAT_EQ(plugin.GetParameter(0), 0.75f) << "Mix set";
        EXPECT_FLOAT_EQ(plugin.GetParameter(1), 1.0f) << "Drive untouched; Gain ignored";
        plugin.SetPreset("Mix\t0.5\nDrive\t0.125");
        EXPECT_FLOAT_EQ(plugin.GetParameter(0), 0.5f);
        EXPECT_FLOAT_EQ(plugin.GetParameter(1), 1.0f) << "a last line without LF is ignored";
        // Reading stops at the comma and leaves 0, where a locale with a decimal comma would give
        // 0.5. Both values were above 0 before, so the zeros show that the lines were applied.
        plugin.SetPreset("Drive\t\t0,5\nMix\n");
        EXPECT_FLOAT_EQ(plugin.GetParameter(1), 0.0f) << "\"0,5\" is read in the C locale";
        EXPECT_FLOAT_EQ(plugin.GetParameter(0), 0.0f) << "a line without TAB gives 0";
    }
    {
        SCOPED_TRACE("shell member");
        // The number picks one plug-in out of a library holding several; the recipe keeps it as
        // text.
        VSTPlugin member(StandInVST2("Shell"), 77);
        EXPECT_EQ(member.Recipe().memberId, "77");
        EXPECT_EQ(member.Name(), "Stand-in Gamma");
    }
}

TEST(VSTPlugin, DelayIsSkippedOnceInTheInstancesLife)
{
    std::vector<float> ramp(2 * 6000);
    // Frame 0 is 1 and -1, frame 1 is 2 and -2, so a shift by a single frame or a swap of the
    // channels shows up in the comparison.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i / 2 + 1) * (i % 2 ? -1.0f : 1.0f);
    VSTPlugin plugin(StandInVST2("Delay"), 0);
    InputFeed feed{ramp, 2};
    std::vector<float> out(2 * 256);
    plugin.InitRender(2, 48000, 0, &InputFeed::Callback, &feed);
    plugin.Render(256, out.data());
    // Rendering 256 frames reads 1256: the first 1000 only fill the effect's delay and their
    // output is dropped.
    EXPECT_EQ(feed.position, 1000u + 256u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.end()), std::vector<float>(ramp.begin(), ramp.begin() + 512))
        << "the first output lines up with the first input";
    // The temporary buffer lives until the end of the statement, long enough for the call to write
    // into it.
    plugin.Render(700, std::vector<float>(2 * 700).data());
    EXPECT_EQ(feed.position, 1000u + 256u + 700u);
    plugin.FinishRender();
    plugin.InitRender(2, 48000, 0, &InputFeed::Callback, &feed);
    const std::size_t before = feed.position;
    plugin.Render(300, std::vector<float>(2 * 300).data());
    // Skipping the delay a second time would have read 1300 frames here.
    EXPECT_EQ(feed.position, before + 300) << "a reused instance does not skip its delay again";
    plugin.FinishRender();
}

TEST(VSTPlugin, DestroyedOnAWorkerTheEffectIsClosedOnTheMainThread)
{
    TestMainLoopScope loop;
    auto plugin = std::make_unique<VSTPlugin>(StandInVST2("Gain"), 0);
    auto closes = VSTHook<int (*)(pthread_t*)>("Gain", "PNStandInCloses");
    pthread_t last{};
    // The count belongs to the library and may include closes from earlier tests, so only the
    // difference from this value counts.
    const int before = closes(&last);
    // Joined at once, so the destructor has finished before the counter is read.
    std::thread([&] { plugin.reset(); }).join();
    EXPECT_EQ(closes(&last), before) << "nothing is closed on the worker";
    loop->Idle();
    // This call also refreshes last, which the thread comparison below depends on.
    EXPECT_EQ(closes(&last), before + 1);
    EXPECT_TRUE(pthread_equal(last, pthread_self()));
}

TEST(VSTPlugin, CloneAndPoolCarryTheParameters)
{
    PN::RegisterVSTPluginFactory();
    VSTPlugin source(StandInVST2("Gain"), 0);
    source.SetParameter(0, 0.25);
    std::unique_ptr<PN::PluginInterface> clone(source.Clone());
    EXPECT_EQ(clone->GetPreset(), "Gain\t0.25\nMix\t1\n");

    PN::PluginRecipe recipe = source.Recipe();
    // The preset is filled in by hand, so that the pooled instance gets Gain 0.25 instead of its
    // starting 0.5, which would make the output 0.5.
    recipe.preset = source.GetPreset();
    PN::PluginInterfacePtr pooled = PN::PluginInstancePool::Acquire(recipe);
    ASSERT_TRUE(pooled);
    InputFeed feed{std::vector<float>(200, 0.5f), 2};
    const std::vector<float> out = RenderThrough(*pooled, feed, 100);
    EXPECT_FLOAT_EQ(out[0], 0.25f) << "0.5 x 2 x Gain 0.25";
}

TEST(VSTPlugin, ConstructorFailuresPassThrough)
{
    EXPECT_THROW(VSTPlugin("/nonexistent.so", 0), std::runtime_error);
}
