// Rendering while the main thread edits parameters, and rendering without
// allocating.

#include "AudioUnitHost/VST3Plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <pthread.h>
#include <thread>
#include <vector>

#include "AudioUnitHost/support/TestPlugins.h"
#include "Support/CountingAllocator.h"
#include "Support/TestMainLoop.h"

using namespace PNTest;


namespace {

constexpr std::uint32_t kGain = 0;

// Gives the largest absolute difference between the output and the input times gain, or 0 for no
// samples. An output of 0.25 for an input of 0.5 at gain 0.5 gives 0.
float RenderMaxError(const float* actual, const float* expected, std::size_t count, float gain)
{
    float worst = 0;
    for (std::size_t i = 0; i < count; ++i)
        worst = std::max(worst, std::fabs(actual[i] - gain * expected[i]));
    return worst;
}

} // namespace

TEST(VST3RenderThread, EditsOnTheMainThreadWhileAnotherThreadRenders)
{
    PNTest::TestMainLoopScope loop;
    const std::string bundle = DPFBundle("PNTestGain");
    PN::VST3Plugin plugin(bundle, EffectClassId(bundle));
    // Four seconds of stereo, 192000 frames. The thread takes 150 x 1024 = 153600 of them, which
    // leaves plenty for the two blocks of 512 at the end.
    InputFeed feed{std::vector<float>(2 * 48000 * 4, 0.5f), 2};
    plugin.InitRender(2, 48000, 48000 * 4, &InputFeed::Callback, &feed);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        std::vector<float> out(2 * 1024);
        for (int block = 0; block < 150; ++block)
            plugin.Render(1024, out.data());
        done = true;
    });
    // Keeps both routes busy for as long as the thread renders: a new value on each pass, and a
    // parameter sync on every tenth, which Idle may run in the middle of a block.
    for (int i = 0; !done; ++i) {
        plugin.SetParameterValue(kGain, (i % 100) / 100.0);
        if (i % 10 == 0)
            plugin.ScheduleParameterSync();
        loop->Idle();
    }
    // From here on this thread alone calls Render. Settle then finishes the syncs still pending,
    // so that none is left to interfere with the values below.
    renderer.join();
    loop->Settle();

    // A changed value reaches the very next block.
    std::vector<float> out(2 * 512);
    plugin.SetParameterValue(kGain, 0.25);
    plugin.Render(512, out.data());
    // The plug-in's gain is twice the parameter's value: 0.25 gives 0.5 here, and 0.75 gives 1.5
    // below.
    EXPECT_LE(RenderMaxError(out.data(), std::vector<float>(out.size(), 0.5f).data(), out.size(), 0.5f), 1e-6f);
    plugin.SetParameterValue(kGain, 0.75);
    plugin.Render(512, out.data());
    EXPECT_LE(RenderMaxError(out.data(), std::vector<float>(out.size(), 0.5f).data(), out.size(), 1.5f), 1e-6f);
    plugin.FinishRender();
}

TEST(VST3RenderThread, ParameterSyncWhileIdleReachesTheProcessor)
{
    PNTest::TestMainLoopScope loop;
    PN::VST3Plugin plugin(TinyBundle(), kTinyRecorder);
    auto lastValue = reinterpret_cast<double (*)()>(TinyHook("PNTinyLastParameterValue"));
    auto blocks = reinterpret_cast<int (*)(int*, int)>(TinyHook("PNTinyBlockSizes"));
    auto reset = reinterpret_cast<void (*)()>(TinyHook("PNTinyResetBlocks"));
    ASSERT_TRUE(lastValue && blocks && reset);
    // Drops whatever blocks the module recorded while the plug-in was built, so that the count
    // below is the sync's alone.
    reset();
    plugin.SetParameterValue(7, 0.125);
    plugin.SetParameterValue(9, 0.375);
    plugin.ScheduleParameterSync();
    plugin.ScheduleParameterSync(); // one sync is pending already
    loop->Settle();
    int sizes[8];
    ASSERT_EQ(blocks(sizes, 8), 1) << "one sync, one block";
    // A block of no frames: it carries both changes without processing audio, and the one set
    // last, 0.375, is the last the processor sees.
    EXPECT_EQ(sizes[0], 0);
    EXPECT_EQ(lastValue(), 0.375);
}

#ifdef PN_COUNTING_ALLOCATOR
TEST(VST3RenderThread, RenderAllocatesNothing)
{
    const std::string bundle = DPFBundle("PNTestGainDelay");
    PN::VST3Plugin plugin(bundle, EffectClassId(bundle));
    plugin.SetParameterValue(kGain, 0.25);
    InputFeed feed{std::vector<float>(2 * 48000, 0.5f), 2};
    feed.samples.reserve(feed.samples.size());
    plugin.InitRender(2, 48000, 48000, &InputFeed::Callback, &feed);
    std::vector<float> out(2 * 20000);
    long allocations = 0;
    {
        // The scope holds the three Render calls and nothing else: setting up, finishing and the
        // check itself may allocate. The output buffer is sized beforehand, for the largest block.
        PNTest::CountAllocations count;
        plugin.Render(20000, out.data()); // with the latency skipped first
        plugin.Render(8192, out.data());
        plugin.Render(0, out.data());
        allocations = count.Allocations();
    }
    plugin.FinishRender();
    EXPECT_EQ(allocations, 0);
}
#endif
