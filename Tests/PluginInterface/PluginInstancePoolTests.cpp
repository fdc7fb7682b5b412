/*
 * Checks how the process-wide pool parks released plugin instances and hands them out again. Fresh
 * gets a new FakePlugin through the pool; letting go of its handle parks the instance under its
 * key, and TakeParked brings it back with a preset applied. Because parked instances outlive the
 * handles, tests that leave some behind empty their keys with Drain, and the limits test depends
 * on finding the pool empty.
 */
#include "PluginInterface/PluginInstancePool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "Support/LogCapture.h"

using namespace PNTest;

using PN::PluginInstancePool;
using PN::PluginInterface;

namespace {

// An instance whose preset is a text it keeps; "reject" makes SetPreset throw.
class FakePlugin : public PluginInterface {
public:
    std::string state = "fresh";
    // Counts FinishRender calls, so a test can see that a release ended the rendering exactly
    // once.
    int finishes = 0;

    std::string Name() override { return "Fake"; }
    PN::PluginRecipe Recipe() override { return {}; }
    PluginInterface* Clone() override { return nullptr; }
    wxWindow* InstantiateGUI(wxWindow*) override { return nullptr; }
    bool IsViewResizable() override { return false; }
    bool CanDo(int) override { return true; }
    double Latency() override { return 0; }
    double TailTime() override { return 0; }
    double TimeRatio() override { return 1; }
    std::string GetPreset() override { return state; }
    void SetPreset(const std::string& preset) override
    {
        if (preset == "reject")
            throw std::runtime_error("rejected");
        state = preset;
    }
    int CountFactoryPresets() override { return 0; }
    std::string GetFactoryPreset(int) override { return {}; }
    void SetFactoryPreset(int) override {}
    void SetPitchParam(double) override {}
    void SetRateParam(double) override {}
    bool CanBypass() override { return true; }
    void SetBypass(bool) override {}
    void InitRender(int, double, std::int64_t, PN::RenderInputCallback, void*) override {}
    void FinishRender() override { ++finishes; }
    void Render(int, float*) override {}
};

PN::PluginInterfacePtr Fresh(const std::string& key, const std::string& preset = {})
{
    // With an empty preset the instance keeps its starting state, "fresh"; the reuse test relies
    // on that when it expects this state back.
    return PluginInstancePool::Instance().AcquireFresh(key, preset, [] { return new FakePlugin; });
}

// Parks are process-wide: every test uses keys of its own.
std::string Key(const std::string& name)
{
    return "vst:" + name + ":" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Deletes the key's parked instances (a rejected preset deletes instead of parking).
void Drain(const std::string& key)
{
    // The returned handle is dropped at once. Were the preset accepted, the instance would park
    // again and the loop would not end; "reject" lowers the count by one each time round.
    while (PluginInstancePool::Instance().ParkedCount(key) > 0)
        PluginInstancePool::Instance().TakeParked(key, "reject");
}

} // namespace

TEST(PluginInstancePool, ReleasedInstanceIsReusedWithThePresetReapplied)
{
    PNTest::LogCapture log;
    const std::string key = Key("a");
    auto first = Fresh(key);
    auto* raw = static_cast<FakePlugin*>(first.get());
    // Stands for a user's change to the plugin, which must not leak into the next use.
    raw->state = "edited";
    first.reset();
    // `raw` still points to a living object here, since the release parked the instance instead of
    // deleting it.
    EXPECT_EQ(raw->finishes, 1);
    auto second = PluginInstancePool::Instance().TakeParked(key, "");
    ASSERT_EQ(second.get(), raw);
    EXPECT_EQ(raw->state, "fresh") << "the first state comes back";
    EXPECT_TRUE(log.Has(PN::LogLevel::Verbose, "PluginInstancePool: reusing a parked \"Fake\""));
    second.reset();
    auto third = PluginInstancePool::Instance().TakeParked(key, "wanted");
    EXPECT_EQ(static_cast<FakePlugin*>(third.get())->state, "wanted");
    third.reset();
    Drain(key);
}

TEST(PluginInstancePool, LimitsPerKeyAndInAll)
{
    PluginInstancePool& pool = PluginInstancePool::Instance();
    const std::size_t before = pool.ParkedCount();
    // The total limit is shared by all keys, so the sums below hold only when the pool starts out
    // empty.
    ASSERT_EQ(before, 0u) << "another test left instances parked";
    {
        std::vector<PN::PluginInterfacePtr> held;
        for (int i = 0; i < 5; ++i)
            held.push_back(Fresh(Key("one")));
    }
    // Five instances are released together, but a key keeps at most four.
    EXPECT_EQ(pool.ParkedCount(Key("one")), 4u);
    {
        std::vector<PN::PluginInterfacePtr> held;
        for (int i = 0; i < 3; ++i)
            held.push_back(Fresh(Key("two")));
        for (int i = 0; i < 2; ++i)
            held.push_back(Fresh(Key("three")));
    }
    // Four are parked already, and five more are released here. Four and three make seven, so only
    // one of the two "three" instances fits under the total limit of eight.
    EXPECT_EQ(pool.ParkedCount(Key("two")), 3u);
    EXPECT_EQ(pool.ParkedCount(Key("three")), 1u);
    EXPECT_EQ(pool.ParkedCount(), 8u);
    for (const char* name : {"one", "two", "three"})
        Drain(Key(name));
}

TEST(PluginInstancePool, RejectedPresetsGiveEmptyHandles)
{
    PNTest::LogCapture log;
    const std::string key = Key("r");
    // Parks one instance, so that the next call has something to reuse.
    Fresh(key).reset();
    EXPECT_FALSE(PluginInstancePool::Instance().TakeParked(key, "reject"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "PluginInstancePool: reused instance rejected (rejected), building a fresh one"));
    EXPECT_EQ(PluginInstancePool::Instance().ParkedCount(key), 0u);
    // A new instance that refuses its preset is no more use than a parked one: the caller gets an
    // empty handle, and nothing is left to drain.
    EXPECT_FALSE(Fresh(key, "reject"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "PluginInstancePool: SetPreset failed on a new instance: rejected"));
}

TEST(PluginInstancePool, ReaperDeletesOlderInstancesFirstAndEndsWhenNothingIsParked)
{
    PluginInstancePool& pool = PluginInstancePool::Instance();
    // Short times let the test see both deletions; the last line sets long ones again for tests
    // that run later in the process.
    pool.SetKeepTimes(0.4, 0.1);
    const std::string key = Key("t");
    {
        // Locals are destroyed in reverse order, so `b` is parked first and is the older of the
        // two.
        auto a = Fresh(key);
        auto b = Fresh(key);
    }
    EXPECT_EQ(pool.ParkedCount(key), 2u);
    EXPECT_TRUE(pool.ReaperRunning());
    // Polls every 5 ms for up to ten seconds and asks once more at the end. A state must outlast
    // one poll to be noticed, as the one with a single parked instance has to.
    auto waitFor = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    EXPECT_TRUE(waitFor([&] { return pool.ParkedCount(key) == 1; }));
    EXPECT_TRUE(waitFor([&] { return pool.ParkedCount(key) == 0 && !pool.ReaperRunning(); }));
    pool.SetKeepTimes(120.0, 5.0);
}

TEST(PluginInstancePool, DoneGetsTheResultAndAnEmptyDoneThrows)
{
    PN::PluginRecipe notVST;
    bool called = false;
    // The callback has to run before Acquire returns, as `called` is checked right after; a recipe
    // that is not a VST gives it an empty handle.
    PluginInstancePool::Acquire(notVST, [&](PN::PluginInterfacePtr p) {
        called = true;
        EXPECT_FALSE(p);
    });
    EXPECT_TRUE(called);
    EXPECT_THROW(PluginInstancePool::Acquire(notVST, boost::function<void(PN::PluginInterfacePtr)>()),
                 boost::bad_function_call);
}

TEST(PluginInstancePool, LiveInstancesAreCounted)
{
    PNTest::LogCapture log;
    // Other instances may still be alive in the process, so the counts are compared with this base
    // instead of zero.
    const int base = PN::liveInstanceCount;
    {
        FakePlugin a;
        FakePlugin b;
        EXPECT_EQ(PN::liveInstanceCount, base + 2);
    }
    EXPECT_EQ(PN::liveInstanceCount, base);
    std::vector<std::string> counts;
    // Keeps what follows the 23 characters of the label. With a base of 0 the four entries read "1
    // (+1)", "2 (+1)", "1 (-1)" and "0 (-1)".
    for (const auto& [level, line] : log.Lines())
        if (auto at = line.find("Live plugin instances: "); at != std::string::npos)
            counts.push_back(line.substr(at + 23));
    const std::vector<std::string> expected = {std::to_string(base + 1) + " (+1)", std::to_string(base + 2) + " (+1)",
                                               std::to_string(base + 1) + " (-1)", std::to_string(base) + " (-1)"};
    EXPECT_EQ(counts, expected);
}
