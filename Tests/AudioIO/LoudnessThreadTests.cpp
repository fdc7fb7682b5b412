// The recording meter's thread with the program's clock stepped by hand: the
// test decides when a notice may be due, and waits (bounded) only for the
// thread to take what it was given.
#include "AudioIO/LoudnessThread.h"
#include "Support/TestMainLoop.h"
#include "Utils/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using PN::LoudnessThread;

namespace {

constexpr double kRate = 48000;

std::atomic<double> gNow{1000.0};

double FakeNow()
{
    return gNow.load();
}

struct FakeClock {
    FakeClock()
    {
        gNow = 1000.0;
        PN::SetNowSecondsSource(&FakeNow);
    }
    ~FakeClock() { PN::SetNowSecondsSource(nullptr); }
    void Advance(double seconds) { gNow = gNow.load() + seconds; }
};

struct MeterRig {
    FakeClock clock;
    PNTest::TestMainLoopScope loop;
    int updates = 0;
    std::unique_ptr<LoudnessThread> meter =
        std::make_unique<LoudnessThread>(2, kRate, 0.4, [this] { ++updates; });
    std::int64_t fed = 0;

    // One 5 ms slice from the "audio thread", taken by the meter's thread.
    void Slice(float value = 0.5f)
    {
        const int frames = int(kRate / 200);
        std::vector<float> slice(size_t(frames) * 2, value);
        meter->AcceptSamples(slice.data(), frames);
        fed += frames;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (meter->FramesMetered() < fed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(meter->FramesMetered(), fed) << "the meter's thread took the slice";
    }
};

} // namespace

TEST(LoudnessThread, NoticesAreOneAtATimeAndAtLeastASixtiethApart)
{
    MeterRig rig;
    rig.Slice();
    rig.Slice();
    rig.Slice();
    EXPECT_EQ(rig.loop->Settle(), 1) << "one notice for three slices at one instant";
    EXPECT_EQ(rig.updates, 1);

    rig.Slice();
    rig.clock.Advance(1.0 / 100);
    rig.Slice();
    EXPECT_EQ(rig.loop->Settle(), 0) << "none before a sixtieth of a second has passed";

    rig.clock.Advance(1.0 / 100);
    rig.Slice();
    rig.clock.Advance(1.0);
    rig.Slice();
    rig.Slice();
    EXPECT_EQ(rig.loop->Settle(), 1) << "none while the previous notice is queued";
    EXPECT_EQ(rig.updates, 2);
    EXPECT_FLOAT_EQ(rig.meter->Meter().TakePeak(1), 0.5f);

    // Slices every 5 ms for a second of the fake clock, the main thread
    // answering at once: one notice per 20 ms, since 15 ms are not enough.
    for (int i = 0; i < 200; ++i) {
        rig.clock.Advance(0.005);
        rig.Slice();
        rig.loop->Settle();
    }
    EXPECT_EQ(rig.updates, 2 + 50);
}

TEST(LoudnessThread, NoticesAfterTheEndDoNothing)
{
    const struct Case {
        const char* name;
        int slices;
    } cases[] = {{"no input at all", 0}, {"a notice queued before the end", 1}};
    for (const Case& c : cases) {
        MeterRig rig;
        for (int i = 0; i < c.slices; ++i)
            rig.Slice();
        if (c.slices > 0) {
            EXPECT_TRUE(rig.loop->HasQueuedPass()) << c.name;
        }
        rig.meter.reset(); // closes the queue and joins the thread, which posts its final notice
        EXPECT_GE(rig.loop->Settle(), 1) << c.name << ": the final notice arrives";
        EXPECT_EQ(rig.updates, 0) << c.name;
    }
}

TEST(LoudnessThread, WhatIsLeftIsMeteredBeforeTheThreadEnds)
{
    MeterRig rig;
    std::vector<float> slice(size_t(4800) * 2, 0.0f);
    slice[2 * 4000 + 1] = -0.75f;
    for (int i = 0; i < 40; ++i) // 4 s: more than the thread may take at once, less than the queue holds
        rig.meter->AcceptSamples(slice.data(), 4800);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rig.meter->FramesMetered() < 40 * 4800 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rig.meter->FramesMetered(), 40 * 4800) << "nothing is lost within the queue's five seconds";
    EXPECT_FLOAT_EQ(rig.meter->Meter().TakePeak(1), 0.75f);
    EXPECT_EQ(rig.meter->Meter().TakePeak(0), 0.0f);
}
