/*
 * Tests a trigger that can be fired cheaply from any thread and whose function runs later, in a
 * sweep of the main loop. Calls made before a sweep collapse into one pending mark, and the sweep
 * visits the registered triggers in registration order and runs the pending ones. Resetting or
 * destroying a trigger drops its pending call. To prove that something did not run, the tests
 * register a probe trigger last and wait for it, since its run shows that the earlier triggers
 * have had their turn.
 */
#include "Utils/Logging.h"
#include "Utils/RTCaller.h"
#include "Support/CountingAllocator.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using PN::RTCaller;
using PNTest::TestMainLoopScope;

namespace {

// The function returned by Function() holds a pointer to this object, so a Counter must outlive
// the trigger it is given to. That is why the tests declare the counter first.
struct Counter {
    std::atomic<int> runs{0};
    boost::function<void()> Function()
    {
        return [this] { ++runs; };
    }
};

// A trigger registered after the others: once it has run, the sweep that ran it
// has visited every trigger registered before it.
struct SweepProbe {
    Counter counter;
    // Must stay below counter: its initialiser uses the counter, and it is destroyed before it.
    RTCaller trigger{counter.Function()};
    void Await(TestMainLoopScope& loop)
    {
        // Waiting for more than the earlier count lets one probe be awaited several times in a
        // test.
        const int before = counter.runs;
        trigger.Call();
        ASSERT_TRUE(loop->RunUntil([&] { return counter.runs > before; }));
    }
};

} // namespace

TEST(RTCaller, ThousandTriggersBeforeASweepRunTheFunctionOnce)
{
    TestMainLoopScope loop;
    Counter counter;
    RTCaller trigger(counter.Function());
    for (int i = 0; i < 1000; ++i)
        trigger.Call();
    EXPECT_EQ(counter.runs, 0); // nothing runs until the main loop does
    ASSERT_TRUE(loop->RunUntil([&] { return counter.runs == 1; }));
    // RunUntil stops at the first run, when a surplus one could still be due. The probe is fired
    // after that, so its run needs a later sweep, which would have shown a second run.
    SweepProbe probe;
    probe.Await(loop);
    EXPECT_EQ(counter.runs, 1);
}

TEST(RTCaller, TriggerWhileTheFunctionRunsBringsExactlyOneMoreRun)
{
    TestMainLoopScope loop;
    std::atomic<int> runs{0};
    RTCaller trigger;
    trigger.Reset([&] {
        // Only the first run fires the trigger again; without this condition each run would bring
        // another. The five calls make one pending mark, hence two runs in total. The mark must be
        // cleared before the function is called, or these calls would be wiped out with it.
        if (++runs == 1)
            for (int i = 0; i < 5; ++i)
                trigger.Call();
    });
    trigger.Call();
    ASSERT_TRUE(loop->RunUntil([&] { return runs == 2; }));
    SweepProbe probe;
    probe.Await(loop);
    EXPECT_EQ(runs, 2);
}

TEST(RTCaller, TriggersFromManyThreadsAlwaysGetARunAfterTheLast)
{
    TestMainLoopScope loop;
    std::atomic<long> stamp{0};
    std::atomic<long> seen{-1};
    RTCaller trigger([&] { seen = stamp.load(); });
    constexpr int kThreads = 4, kCalls = 20000;
    std::vector<std::thread> threads;
    std::atomic<int> running{kThreads};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                // The stamp is raised before the call, so a run that answers the last call reads
                // the final value, 4 * 20000 = 80000. If a call arriving during a sweep were lost,
                // seen could stay below that and the last wait would fail.
                ++stamp;
                trigger.Call();
            }
            --running;
        });
    // Sweeps run while the triggers keep coming.
    ASSERT_TRUE(loop->RunUntil([&] { return running == 0; }));
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(loop->RunUntil([&] { return seen == long(kThreads) * kCalls; }));
}

TEST(RTCaller, EnabledFlagIsReadWhenTheSweepRuns)
{
    struct Case {
        const char* what;
        std::function<void(RTCaller&, SweepProbe&, TestMainLoopScope&)> steps;
        int runs;
    } cases[] = {
        {"enabled again before the sweep",
         [](RTCaller& t, SweepProbe& probe, TestMainLoopScope& loop) {
             t.Disable();
             t.Call();
             t.Enable();
             probe.Await(loop);
         },
         1},
        {"enabled only after the sweep",
         [](RTCaller& t, SweepProbe& probe, TestMainLoopScope& loop) {
             // The sweep takes the pending mark of a disabled trigger without running its
             // function. Enabling it afterwards therefore brings no late run, and the second probe
             // confirms this.
             t.Disable();
             t.Call();
             probe.Await(loop);
             t.Enable();
             probe.Await(loop);
         },
         0},
        {"never disabled",
         [](RTCaller& t, SweepProbe& probe, TestMainLoopScope& loop) {
             t.Call();
             probe.Await(loop);
         },
         1},
    };
    for (const auto& c : cases) {
        TestMainLoopScope loop;
        Counter counter;
        RTCaller trigger(counter.Function());
        // Registered after the trigger under test, so that the probe's run comes after the sweep
        // has passed that trigger.
        SweepProbe probe;
        c.steps(trigger, probe, loop);
        EXPECT_EQ(counter.runs, c.runs) << c.what;
        EXPECT_TRUE(trigger.IsEnabled()) << c.what;
    }
}

TEST(RTCaller, PendingTriggersRunInRegistrationOrderInOneSweep)
{
    TestMainLoopScope loop;
    std::vector<std::string> order;
    RTCaller first([&] { order.push_back("first"); });
    RTCaller second([&] { order.push_back("second"); });
    // Fired in the opposite order to registration, so the two possible orders give different
    // results.
    second.Call();
    first.Call();
    SweepProbe probe;
    probe.Await(loop);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(RTCaller, DestroyedResetAndEmptyTriggersRunNothing)
{
    TestMainLoopScope loop;
    SweepProbe probe;
    // The probe's own trigger is already part of this baseline.
    const size_t registered = RTCaller::RegisteredCount();
    Counter destroyed, replaced, replacement;
    {
        RTCaller trigger(destroyed.Function());
        EXPECT_EQ(RTCaller::RegisteredCount(), registered + 1);
        trigger.Call();
    }
    EXPECT_EQ(RTCaller::RegisteredCount(), registered);

    RTCaller reset(replaced.Function());
    reset.Call();
    reset.Reset(replacement.Function());
    RTCaller empty;
    // Calling an empty boost::function throws, so the sweep has to pass over a trigger that has
    // none.
    empty.Call();
    probe.Await(loop);
    EXPECT_EQ(destroyed.runs, 0);
    EXPECT_EQ(replaced.runs, 0);
    EXPECT_EQ(replacement.runs, 0); // the new function waits for its own trigger
    // The two are reset and empty: a trigger counts as registered even without a function.
    EXPECT_EQ(RTCaller::RegisteredCount(), registered + 2);

    reset.Call();
    probe.Await(loop);
    EXPECT_EQ(replacement.runs, 1);
}

TEST(RTCaller, AThrowingFunctionDoesNotKeepLaterTriggersWaiting)
{
    TestMainLoopScope loop;
    PNTest::LogCapture log;
    RTCaller thrower([] { throw std::runtime_error("position lost"); });
    Counter later;
    // Registered after the thrower, so the sweep reaches it once the exception has been caught and
    // logged.
    RTCaller after(later.Function());
    thrower.Call();
    after.Call();
    SweepProbe probe;
    probe.Await(loop);
    EXPECT_EQ(later.runs, 1);
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].first, PN::LogLevel::Error);
    EXPECT_NE(lines[0].second.find("position lost"), std::string::npos) << lines[0].second;
}

TEST(RTCaller, CallAllocatesNothingAndTakesNoLock)
{
#ifndef PN_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer owns malloc and pthread_mutex_lock";
#else
    struct Case {
        const char* what;
        std::function<void()> action;
        bool allocates;
        bool locks;
    };
    std::mutex mutex;
    Counter counter;
    RTCaller trigger(counter.Function());
    const Case cases[] = {
        // The counters themselves must see what they look for.
        {"operator new", [] { delete std::make_unique<std::vector<int>>(64, 1).release(); }, true, false},
        {"std::mutex", [&] { std::lock_guard<std::mutex> lock(mutex); }, false, true},
        {"a thousand triggers", [&] { for (int i = 0; i < 1000; ++i) trigger.Call(); }, false, false},
    };
    for (const auto& c : cases) {
        // Copied out of the inner block so that counting has ended before the checks below, whose
        // messages allocate memory themselves.
        long allocations, locks;
        {
            PNTest::CountAllocations count;
            c.action();
            allocations = count.Allocations();
            locks = count.Locks();
        }
        EXPECT_EQ(allocations > 0, c.allocates) << c.what << ": " << allocations << " allocations";
        EXPECT_EQ(locks > 0, c.locks) << c.what << ": " << locks << " locks";
    }
#endif
}
