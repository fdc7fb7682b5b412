// The main-loop pump with the real toolkit timer: its pace, the order of
// passes, failing passes, and passes inside a modal dialog.

#include "Corvel/RunLoopPump.h"
#include "Corvel/support/CorvelHarness.h"
#include "Utils/DelayedCall.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>

#include <gdk/gdk.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using PN::CorvelTest::PumpUntil;

// Removes the tick observers when a test ends, however it ends.
struct TickObservers {
    TickObservers(boost::function<void()> before, boost::function<void(const PN::PumpTick&)> after)
    {
        PN::SetPumpTickObservers(std::move(before), std::move(after));
    }
    ~TickObservers() { PN::SetPumpTickObservers({}, {}); }
};

TEST(Pump, TimerPaceFollowsWork)
{
    // A tick finds work when a pass is queued just before its drain; otherwise
    // the idle handler takes every post first.
    bool injectNext = false;
    int injected = 0;
    std::vector<PN::PumpTick> ticks;
    TickObservers observers(
        [&] {
            if (injectNext) {
                injectNext = false;
                PN::ScheduleMyRunLoopPass([&] { ++injected; });
            }
        },
        [&](const PN::PumpTick& tick) { ticks.push_back(tick); });

    // Slow at first (or again, after whatever ran before this test).
    ASSERT_TRUE(PumpUntil([] { return PN::MyRunLoopPumpPeriodMs() == 100; }, std::chrono::seconds(10)));

    // One tick that finds work: 16 ms. The post wakes a sleeping timer (the
    // idle handler runs the post itself).
    ticks.clear();
    injectNext = true;
    PN::ScheduleMyRunLoopPass([] {});
    ASSERT_TRUE(PumpUntil([&] { return !ticks.empty(); }));
    EXPECT_TRUE(ticks.back().ranAny);
    EXPECT_EQ(ticks.back().periodMs, 16);
    EXPECT_EQ(injected, 1);

    // 179 empty ticks keep 16 ms; a post for the 180th keeps it too.
    ticks.clear();
    ASSERT_TRUE(PumpUntil([&] { return !ticks.empty() && ticks.back().idleTicks == 179; }));
    for (const auto& tick : ticks)
        ASSERT_EQ(tick.periodMs, 16) << "after " << tick.idleTicks << " empty ticks";
    injectNext = true;
    ticks.clear();
    ASSERT_TRUE(PumpUntil([&] { return !ticks.empty(); }));
    EXPECT_TRUE(ticks.back().ranAny);
    EXPECT_EQ(ticks.back().periodMs, 16);
    EXPECT_EQ(ticks.back().idleTicks, 0);

    // 180 empty ticks in a row bring it back to 100 ms.
    ticks.clear();
    ASSERT_TRUE(PumpUntil([&] { return !ticks.empty() && ticks.back().periodMs == 100; }));
    int empty = 0;
    for (const auto& tick : ticks)
        empty = tick.ranAny ? 0 : empty + 1;
    EXPECT_EQ(empty, 180);
    EXPECT_EQ(PN::MyRunLoopPumpPeriodMs(), 100);
    EXPECT_FALSE(ticks.back().asleep);

    // The next empty tick at 100 ms puts the timer to sleep.
    ticks.clear();
    ASSERT_TRUE(PumpUntil([&] { return !ticks.empty(); }));
    EXPECT_FALSE(ticks.back().ranAny);
    EXPECT_TRUE(ticks.back().asleep);
    EXPECT_FALSE(PN::MyRunLoopPumpRunning());
}

// At rest the timer sleeps; a post from another thread wakes it, whether it
// comes while the timer sleeps or just as a tick puts it to sleep, and the
// post runs.
TEST(Pump, APostFromAnotherThreadWakesTheSleepingTimer)
{
    std::atomic<int> ran{0};
    int ticks = 0;
    int sleeps = 0;
    bool postInTick = false;
    std::thread* poster = nullptr;
    TickObservers observers(
        [&] {
            // Right before the tick's drain and its look at the queue.
            if (postInTick && !poster) {
                postInTick = false;
                poster = new std::thread([&] { PN::ScheduleMyRunLoopPass([&] { ++ran; }); });
            }
        },
        [&](const PN::PumpTick& tick) {
            ++ticks;
            sleeps += tick.asleep;
        });
    struct Case {
        const char* name;
        bool duringTheTick;
    } const cases[] = {
        {"while it sleeps", false},
        {"as a tick looks at the queue", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PumpUntil([] { return !PN::MyRunLoopPumpRunning(); }, std::chrono::seconds(10)));
        const int before = ran;
        if (c.duringTheTick) {
            // Wake it on this thread, then race the worker's post against
            // the tick that finds nothing.
            postInTick = true;
            PN::ScheduleMyRunLoopPass([] {});
            ASSERT_TRUE(PumpUntil([&] { return poster != nullptr; }));
            poster->join();
            delete poster;
            poster = nullptr;
        } else {
            std::thread([&] { PN::ScheduleMyRunLoopPass([&] { ++ran; }); }).join();
        }
        const int ticksBefore = ticks;
        ASSERT_TRUE(PumpUntil([&] { return ran == before + 1; }));
        // The timer came back: it ticks, then sleeps again.
        const int sleepsBefore = sleeps;
        ASSERT_TRUE(PumpUntil([&] { return ticks > ticksBefore && sleeps > sleepsBefore; }));
        EXPECT_FALSE(PN::MyRunLoopPumpRunning());
    }
}

TEST(Pump, PassPostedDuringADrainWaitsForTheNext)
{
    std::vector<std::string> ran;
    PN::ScheduleMyRunLoopPass([&] {
        ran.push_back("first");
        PN::ScheduleMyRunLoopPass([&] { ran.push_back("posted by first"); });
    });
    PN::ScheduleMyRunLoopPass([&] { ran.push_back("second"); });
    EXPECT_TRUE(PN::RunPendingMyRunLoopPasses());
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(PN::RunPendingMyRunLoopPasses());
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by first"}));
}

TEST(Pump, FailingPassIsLoggedAndTheOthersRun)
{
    PNTest::LogCapture log;
    std::vector<int> ran;
    PN::ScheduleMyRunLoopPass([&] { ran.push_back(1); });
    PN::ScheduleMyRunLoopPass([] { throw std::runtime_error("pass one failed"); });
    PN::ScheduleMyRunLoopPass(boost::function<void()>()); // empty: a bad_function_call
    PN::ScheduleMyRunLoopPass([&] { ran.push_back(4); });
    // Drained by the idle handler and the timer, as in the program.
    ASSERT_TRUE(PumpUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 4}));
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "pass one failed"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "bad_function_call"));

    // A posted call that throws is logged at its poster's place.
    bool after = false;
    PN::MainThreadCaller().Call([] { throw std::runtime_error("posted call failed"); });
    PN::MainThreadCaller().Call([&] { after = true; });
    ASSERT_TRUE(PumpUntil([&] { return after; }));
    bool located = false;
    for (const auto& [level, line] : log.Lines())
        located |= line.find("posted call failed") != std::string::npos && line.find("PumpTests.cpp") != std::string::npos;
    EXPECT_TRUE(located) << "the failure names the place of the post";
}

TEST(Pump, PostsDrainInsideAModalDialogWhichAPostedCallAnswers)
{
    wxDialog dialog(nullptr, wxID_ANY, "PN modal test");
    std::atomic<int> posted{0};
    int ticksInModal = 0;
    TickObservers observers({}, [&](const PN::PumpTick&) {
        if (dialog.IsModal())
            ++ticksInModal;
    });
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            PN::MainThreadCaller().Call([&] { ++posted; });
    });
    PN::CorvelTest::AnswerByPostedCall([&] {
        if (!dialog.IsModal() || posted < 5 || ticksInModal < 2)
            return false;
        dialog.EndModal(wxID_OK);
        return true;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    worker.join();
    EXPECT_EQ(posted, 5);
    EXPECT_GE(ticksInModal, 2) << "the pump timer runs in the modal loop";
}

} // namespace

// The main thread kept busy by posts that each outlast the pump's period (a
// growing recording's waveform drawn at every update, a script that polls):
// the toolkit's frame clock, which runs below the timer and holds the
// display's events from its flush to its paint, must still get its turn, or
// no key or click reaches the windows.
TEST(Pump, PassesThatOutlastThePeriodLeaveTheFrameClockItsTurn)
{
    // An idle source at the frame clock's paint priority, added once the
    // busy posts have the pump going at its fast pace.
    bool painted = false;
    bool busy = true;
    int busyCalls = 0;
    int paintedAfter = 0;
    std::function<void()> work = [&] {
        if (!busy)
            return;
        if (++busyCalls == 10)
            g_idle_add_full(
                GDK_PRIORITY_REDRAW,
                [](gpointer data) -> gboolean {
                    *static_cast<bool*>(data) = true;
                    return G_SOURCE_REMOVE;
                },
                &painted, nullptr);
        if (painted && !paintedAfter)
            paintedAfter = busyCalls;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        PN::MainThreadCaller().Call([&] { work(); });
    };
    PN::MainThreadCaller().Call([&] { work(); });
    const bool reached = PumpUntil([&] { return painted && paintedAfter; }, std::chrono::seconds(5));
    busy = false;
    PumpUntil([&] { return PN::MainThreadCaller().QueuedCalls() == 0; });
    EXPECT_TRUE(reached) << "the paint priority never ran beside " << busyCalls << " busy calls";
    EXPECT_LE(paintedAfter, 12) << "the paint waited for " << paintedAfter - 10 << " busy calls";
}
