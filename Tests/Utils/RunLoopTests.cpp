/*
 * Tests how work is handed from one thread to another: callers that post functions to a run loop,
 * waiting calls, cancellable proxies, the timing of the pump that serves the main loop, its
 * wake-up protocol, and the withdrawal of a call whose poster stops waiting. A post only queues
 * the function; it runs when the thread that owns the loop makes a pass. Most tests play the main
 * thread themselves, so they must drive the loop between posting and checking. Worker threads that
 * wait for an answer are joined only after the loop has served them, or both sides would block.
 */
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Support/LogCapture.h"
#include "Utils/CallWithdrawal.h"
#include "Utils/RunLoop.h"
#include "Support/TestMainLoop.h"

#include "Utils/MainLoopPump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

using PN::DelayedCaller;
using PN::DelayedCallerProxy;
using PN::MyRunLoop;
using PN::MyRunLoopPtr;
using PN::ReleaseOnMainThread;
using PNTest::TestMainLoop;
using PNTest::TestMainLoopScope;

using PNTest::LogCapture;

namespace {

// Records the order in which posted calls ran.
struct Trace {
    // Guards order, since steps are also run by worker threads.
    std::mutex mutex;
    std::vector<std::string> order;
    boost::function<void()> Step(std::string name)
    {
        // The name is copied into the step but the Trace is held by pointer, so it must outlive
        // the posted calls.
        return [this, name] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(name);
        };
    }
    std::vector<std::string> Order()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
};

using CallNames = std::vector<std::string>;

} // namespace

TEST(RunLoop, MainThreadIsTheThreadThatStartedTheProcess)
{
    EXPECT_TRUE(PN::IsMainThread());
    EXPECT_EQ(PN::MainRunLoop(), MyRunLoop::Current());
    bool elsewhere = true;
    std::thread([&] { elsewhere = PN::IsMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST(RunLoop, CallsPostedBeforeTheMainLoopIsInstalledRunInOrderOnTheFirstPass)
{
    Trace trace;
    PN::MainThreadCaller().Call(trace.Step("a"));
    PN::MainThreadCaller().Call(trace.Step("b"));
    // Joined at once, which fixes the place of "c" behind "a" and "b".
    std::thread([&] { PN::MainThreadCaller().Call(trace.Step("c")); }).join();
    EXPECT_EQ(trace.Order(), CallNames{});

    // No main loop exists before this line, so the three calls have been waiting in the queue.
    TestMainLoopScope loop;
    EXPECT_TRUE(loop->Idle());
    EXPECT_EQ(trace.Order(), (CallNames{"a", "b", "c"}));
}

TEST(RunLoop, CallPostedByARunningCallRunsAfterTheWholeBatchInALaterPass)
{
    TestMainLoopScope loop;
    loop->Settle(); // so that one pass serves the two posts below
    Trace trace;
    PN::MainThreadCaller().Call([&] {
        trace.Step("first")();
        PN::MainThreadCaller().Call(trace.Step("posted by first"));
    });
    PN::MainThreadCaller().Call(trace.Step("second"));
    // One pass serves the calls that were queued when it began. The one posted while "first" runs
    // is left for the next pass, so calls that keep posting cannot hold a pass forever.
    loop->Idle();
    EXPECT_EQ(trace.Order(), (CallNames{"first", "second"}));
    loop->Idle();
    EXPECT_EQ(trace.Order(), (CallNames{"first", "second", "posted by first"}));
}

// A posted call that runs a loop of its own (a modal dialog) does not hold
// back the calls queued behind it: the loop runs them, in order, and they do
// not run twice once it returns.
TEST(RunLoop, CallsQueuedBehindACallThatRunsANestedLoopRunInsideIt)
{
    TestMainLoopScope loop;
    loop->Settle();
    Trace trace;
    PN::MainThreadCaller().Call([&] {
        trace.Step("modal begins")();
        // Three entries means that "modal begins" and both queued calls have run. The limit of ten
        // passes makes a queue that holds them back fail the test rather than hang it.
        for (int i = 0; i < 10 && trace.Order().size() < 3; ++i)
            loop->Idle();
        trace.Step("modal ends")();
    });
    PN::MainThreadCaller().Call(trace.Step("queued behind"));
    PN::MainThreadCaller().Call(trace.Step("queued last"));
    loop->Settle();
    EXPECT_EQ(trace.Order(), (CallNames{"modal begins", "queued behind", "queued last", "modal ends"}));
}

TEST(RunLoop, AThrowingCallIsLoggedWithItsPostersLocationAndTheRestOfTheBatchRuns)
{
    TestMainLoopScope loop;
    LogCapture log;
    Trace trace;
    PN::MainThreadCaller().Call(trace.Step("before"));
    // The expected location is the line directly below this one, so nothing may be put between the
    // two.
    const unsigned throwLine = __LINE__ + 1;
    PN::MainThreadCaller().Call([] { throw std::runtime_error("disk full"); });
    // Not a std::exception, so there is no message to log and the text "unknown exception" stands
    // in for it.
    PN::MainThreadCaller().Call([] { throw 42; });
    PN::MainThreadCaller().Call(trace.Step("after"));
    loop->Settle();

    EXPECT_EQ(trace.Order(), (CallNames{"before", "after"}));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, PN::LogLevel::Error);
    EXPECT_NE(lines[0].second.find("RunLoopTests.cpp:" + std::to_string(throwLine)), std::string::npos)
        << lines[0].second;
    EXPECT_NE(lines[0].second.find("disk full"), std::string::npos) << lines[0].second;
    EXPECT_NE(lines[1].second.find("unknown exception"), std::string::npos) << lines[1].second;
}

TEST(RunLoop, EveryCallPassesThroughTheWrapperWithItsPostersLocation)
{
    TestMainLoopScope loop;
    struct Seen {
        std::string file;
        unsigned line;
        std::string function;
    };
    std::vector<Seen> seen;
    PN::SetDelayedCallWrapper([&](const std::source_location& where, const boost::function<void()>& call) {
        // The wrapper is responsible for running the call; it is handed over and not run by the
        // loop as well.
        seen.push_back({where.file_name(), where.line(), where.function_name()});
        call();
    });
    bool ran = false;
    // As in the test above, the post must stay on the very next line.
    const unsigned line = __LINE__ + 1;
    PN::MainThreadCaller().Call([&] { ran = true; });
    PN::MainThreadCaller().Call([] {}, std::source_location());
    loop->Settle();
    // The wrapper refers to the local vector, so it has to be removed before the test returns.
    PN::SetDelayedCallWrapper({});

    EXPECT_TRUE(ran);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].file.find("RunLoopTests.cpp"), std::string::npos);
    EXPECT_EQ(seen[0].line, line);
    EXPECT_NE(seen[0].function.find("EveryCallPassesThroughTheWrapper"), std::string::npos) << seen[0].function;
    EXPECT_EQ(seen[1].line, 0u);
}

TEST(RunLoop, CallAndWaitFromTwoThreadsOnOneCallerEachGetsItsOwnResult)
{
    TestMainLoopScope loop;
    std::atomic<int> started{0};
    std::atomic<int> results[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            ++started;
            results[i] = PN::MainThreadCaller().CallAndWait([i] {
                EXPECT_TRUE(PN::IsMainThread());
                return 10 + i;
            });
        });
    // The workers stay blocked until this thread runs the loop, so joining them first would
    // deadlock. The results start at 0 and can reach 10 + 11 = 21 only when both have arrived; the
    // checks below then tell whether they were swapped.
    ASSERT_TRUE(loop->RunUntil([&] { return started == 2 && PN::MainThreadCaller().QueuedCalls() == 0 &&
                                             results[0] + results[1] == 21; }));
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(results[0], 10);
    EXPECT_EQ(results[1], 11);
}

TEST(RunLoop, CallAndWaitCarriesExceptionsAndDiscardsBackToTheWaiter)
{
    TestMainLoopScope loop;
    std::string thrown;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        try {
            PN::MainThreadCaller().CallAndWait([]() -> bool { throw std::invalid_argument("no such document"); });
        } catch (const std::invalid_argument& e) {
            thrown = e.what();
        }
        // Set after the handler, so the main loop is driven until the exception has crossed to the
        // waiter.
        returned = true;
    });
    ASSERT_TRUE(loop->RunUntil([&] { return returned.load(); }));
    waiter.join();
    EXPECT_EQ(thrown, "no such document");

    // A caller destroyed with the call still queued releases the waiter.
    auto idle = boost::make_shared<MyRunLoop>(); // nobody runs it
    auto caller = std::make_unique<DelayedCaller>(idle);
    std::string discarded;
    std::thread second([&] {
        try {
            caller->CallAndWait([] { ADD_FAILURE() << "a discarded call ran"; });
        } catch (const std::runtime_error& e) {
            discarded = e.what();
        }
    });
    // Waits for the call to be queued, so that destroying the caller meets a waiter and not a
    // thread still on its way to post.
    while (caller->QueuedCalls() == 0)
        std::this_thread::yield();
    caller.reset();
    second.join();
    EXPECT_EQ(discarded, "The call was discarded before it could run.");
}

TEST(RunLoop, CallAndWaitOnTheLoopsOwnThreadRunsAtOnce)
{
    // No loop is being run here, so a call that was queued and waited for would block this thread
    // for good. It has to run inside CallAndWait.
    EXPECT_EQ(PN::MainThreadCaller().CallAndWait([] { return 7; }), 7);
}

TEST(RunLoop, ProxyCancelThenRearmSkipsOnlyCallsPostedBeforeTheRearm)
{
    TestMainLoopScope loop;
    Trace trace;
    DelayedCallerProxy proxy;
    proxy.Call(trace.Step("before cancel"));
    // Everything up to Settle() happens before a call can run. Cancelling therefore acts on a call
    // already queued, and rearming does not revive it: a call keeps the fate of the period in
    // which it was posted.
    proxy.Cancel();
    EXPECT_FALSE(proxy.IsAlive());
    proxy.Call(trace.Step("while cancelled"));
    proxy.Rearm();
    EXPECT_TRUE(proxy.IsAlive());
    proxy.Call(trace.Step("after rearm"));
    proxy.Rearm(); // on a live proxy: nothing changes
    proxy.Call(trace.Step("after second rearm"));
    loop->Settle();
    EXPECT_EQ(trace.Order(), (CallNames{"after rearm", "after second rearm"}));
}

TEST(RunLoop, DestroyedProxyCallsLapseOrAreDiscardedWithItsOwnCaller)
{
    TestMainLoopScope loop;
    Trace trace;
    // Its use count shows whether the queued function still exists: one for this variable and one
    // for the copy held by the queue.
    auto held = std::make_shared<int>(1);
    {
        // This call sits in the main queue, which outlives the proxy. It is still there after the
        // block, and the loop must skip it when it finds the proxy gone.
        DelayedCallerProxy throughMain;
        throughMain.Call(trace.Step("through main"));
        // With false the proxy gets a caller of its own, whose queue is destroyed along with it.
        DelayedCallerProxy ownCaller(false);
        ASSERT_NE(ownCaller.OwnCaller(), nullptr);
        ownCaller.Call([held, &trace] { trace.Step("own caller")(); });
        EXPECT_EQ(held.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1); // discarded with the proxy's caller, never run
    loop->Settle();
    EXPECT_EQ(trace.Order(), CallNames{});
}

TEST(RunLoop, ReleaseOnMainThreadDropsTheLastReferenceOnTheMainThread)
{
    TestMainLoopScope loop;
    struct Noted {
        Noted(std::atomic<bool>* m, std::atomic<bool>* d) : mainThread(m), destroyed(d) {}
        std::atomic<bool>* mainThread;
        std::atomic<bool>* destroyed;
        ~Noted()
        {
            *mainThread = PN::IsMainThread();
            *destroyed = true;
        }
    };
    std::atomic<bool> onMain{false}, destroyed{false};
    auto object = std::make_shared<Noted>(&onMain, &destroyed);
    auto other = boost::make_shared<std::string>("second pointer");
    // Both pointers are moved into the thread, so this function keeps no reference that could
    // delay or hide the release.
    std::thread worker([object = std::move(object), other = std::move(other)]() mutable {
        ReleaseOnMainThread(std::move(object), std::move(other));
    });
    worker.join();
    // A release on the worker would have destroyed the object before the join returned. The last
    // reference is now waiting in the main queue.
    EXPECT_FALSE(destroyed);
    loop->Settle();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(onMain);

    ReleaseOnMainThread(std::make_shared<int>(3)); // on the main thread: posts nothing
    EXPECT_EQ(PN::MainThreadCaller().QueuedCalls(), 0u);
}

// A call whose captured state posts again when it is destroyed (a released
// reference, an unprotected Scheme value): posting it from another thread must
// not meet the queue's own lock, however the queue moves its calls about.
TEST(RunLoop, ACallWhoseDestructionPostsCanBePostedFromAnyThread)
{
    TestMainLoopScope loop;
    struct PostsWhenDestroyed {
        std::atomic<int>* posted;
        PostsWhenDestroyed(std::atomic<int>* p) : posted(p) {}
        // Declaring the copy constructor suppresses the implicit move constructor. Each time the
        // call is moved about, a copy is made and the old one destroyed, which is the event this
        // test needs.
        PostsWhenDestroyed(const PostsWhenDestroyed&) = default;
        ~PostsWhenDestroyed()
        {
            // Posts from other threads only. Copies destroyed on the main thread add nothing, so
            // the queue can run empty in Settle().
            if (!PN::IsMainThread()) {
                posted->fetch_add(1);
                PN::MainThreadCaller().Call([] {});
            }
        }
    };
    std::atomic<int> posted{0};
    std::thread worker([&] {
        for (int i = 0; i < 40; ++i)
            PN::MainThreadCaller().Call([held = PostsWhenDestroyed(&posted)] { (void)held; });
    });
    // If the queue destroyed a copy while holding a plain mutex, the post from the destructor
    // would block the worker and this join would not return.
    worker.join();
    EXPECT_GT(posted.load(), 0) << "the queue copied no call: the case was not met";
    loop->Settle();
    EXPECT_EQ(PN::MainThreadCaller().QueuedCalls(), 0u);
}

TEST(RunLoop, SelfRunLoopRunsItsCallersInOrderAndStops)
{
    Trace trace;
    MyRunLoopPtr workerLoop;
    std::atomic<bool> ready{false};
    std::thread worker([&] {
        workerLoop = MyRunLoop::Current();
        // Set after workerLoop is assigned: the atomic flag publishes the plain pointer to the
        // thread that spins on it.
        ready = true;
        PN::RunCurrentRunLoop();
        trace.Step("returned")();
    });
    while (!ready)
        std::this_thread::yield();
    // The worker may not have entered its loop yet; calls posted early wait in the queue until it
    // does.
    DelayedCaller caller(workerLoop);
    for (const char* name : {"1", "2", "3"})
        caller.Call(trace.Step(name));
    // Posted last, so the three steps run before the loop stops. Inside the call, Current() is the
    // worker's loop.
    caller.Call([&] { MyRunLoop::Current()->Stop(); });
    worker.join();
    EXPECT_EQ(trace.Order(), (CallNames{"1", "2", "3", "returned"}));
}

TEST(RunLoop, StopBeforeRunEndsTheNextRunAtOnceAndIsCleared)
{
    auto loop = boost::make_shared<MyRunLoop>();
    loop->Stop();
    loop->Run(); // returns at once
    bool ran = false;
    DelayedCaller caller(loop);
    caller.Call([&] {
        ran = true;
        // Without this second stop the run below would not return.
        loop->Stop();
    });
    loop->Run(); // the stop was cleared: runs the call, which stops it again
    EXPECT_TRUE(ran);
}

TEST(RunLoop, PumpTicksEvery100MsThenEvery16MsUntil180EmptyTicks)
{
    TestMainLoopScope loop;
    using Timing = PN::MainLoopPumpTiming;
    // Posted at time 0, but the timer starts at its slow period, so nothing happens before t =
    // 100.
    PN::MainThreadCaller().Call([] {});
    loop->Advance(99);
    EXPECT_TRUE(loop->Ticks().empty());
    loop->Advance(1); // t = 100: the tick finds work and speeds the timer up
    ASSERT_EQ(loop->Ticks().size(), 1u);
    EXPECT_TRUE(loop->Ticks()[0].ranAny);
    EXPECT_TRUE(loop->Timing().IsFast());
    EXPECT_EQ(loop->NextTickMs(), 100 + Timing::kFastPeriodMs);

    // Work halfway through the fast period starts the count of empty ticks again.
    loop->Advance(100 * Timing::kFastPeriodMs);
    EXPECT_EQ(loop->Timing().IdleTicks(), 100);
    PN::MainThreadCaller().Call([] {});
    loop->Advance(Timing::kFastPeriodMs);
    EXPECT_EQ(loop->Timing().IdleTicks(), 0);
    // The tick at t = 1716, from which the 180 empty ticks are counted afresh.
    const long long workAt = loop->Ticks().back().atMs;

    // One tick short of the limit: 179 empty ticks bring the clock to 4580 and the timer is still
    // fast.
    loop->Advance((Timing::kIdleTicksBeforeSlow - 1) * Timing::kFastPeriodMs);
    EXPECT_TRUE(loop->Timing().IsFast());
    loop->Advance(Timing::kFastPeriodMs); // the 180th empty tick
    EXPECT_FALSE(loop->Timing().IsFast());
    // 1716 + 180 * 16 = 4596. The next tick is then due a slow period later, at 4696.
    EXPECT_EQ(loop->Ticks().back().atMs, workAt + Timing::kIdleTicksBeforeSlow * Timing::kFastPeriodMs);
    EXPECT_EQ(loop->NextTickMs(), loop->Ticks().back().atMs + Timing::kSlowPeriodMs);

    const size_t ticks = loop->Ticks().size();
    loop->Advance(10 * Timing::kSlowPeriodMs);
    EXPECT_EQ(loop->Ticks().size(), ticks + 10);
}

// The pump's sleep: a consumer that finds nothing goes to sleep, and the
// first push after that is the one told to wake it.
TEST(GuiCallQueue, TheFirstPushAfterTheConsumerSleptWakesIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> steps; // "push", "drain", "sleep"
        // A push answers true when its caller must wake the consumer, and a sleep answers true
        // when the consumer may go to sleep. A drain gives no answer, so a row with one has fewer
        // answers than steps.
        std::vector<bool> answers;      // what each push or sleep said
    } const cases[] = {
        {"awake", {"push", "push"}, {false, false}},
        {"asleep on an empty queue", {"sleep", "push", "push"}, {true, true, false}},
        {"work left keeps it awake", {"push", "sleep", "push"}, {false, false, false}},
        {"asleep again after a drain", {"sleep", "push", "drain", "sleep", "push"}, {true, true, true, true}},
        {"a second sleep is one sleep", {"sleep", "sleep", "push", "push"}, {true, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PN::GuiCallQueue queue;
        std::vector<bool> answers;
        for (const std::string& step : c.steps) {
            if (step == "push")
                answers.push_back(queue.Push([] {}));
            else if (step == "sleep")
                answers.push_back(queue.SleepIfEmpty());
            else
                queue.Drain();
        }
        EXPECT_EQ(answers, c.answers);
    }
}

// Producers beside a consumer that sleeps whenever it finds nothing and is
// woken only by the push that says so: a wake lost between its look at the
// queue and its sleep would leave a call queued and the consumer asleep.
TEST(GuiCallQueue, NoPushIsLeftWithTheConsumerAsleep)
{
    constexpr int kProducers = 4, kCalls = 20000;
    PN::GuiCallQueue queue;
    std::mutex mutex;
    std::condition_variable woken;
    // Counted under the mutex rather than signalled alone: a producer may notify before the
    // consumer begins to wait, and the count keeps that wake for it.
    int wakes = 0;
    std::atomic<int> ran{0};
    bool stuck = false;
    std::thread consumer([&] {
        for (;;) {
            queue.Drain();
            if (ran == kProducers * kCalls)
                return;
            // A refusal means that a call was pushed after the drain, so the consumer goes round
            // again instead of waiting.
            if (!queue.SleepIfEmpty())
                continue;
            std::unique_lock<std::mutex> lock(mutex);
            // A bound only so that a lost wake fails the test instead of hanging it.
            if (!woken.wait_for(lock, std::chrono::seconds(60), [&] { return wakes > 0; })) {
                stuck = true;
                return;
            }
            // Uses up one wake. The consumer then drains again, since the wake says only that
            // there is work and not how much.
            --wakes;
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
                if (queue.Push([&] { ++ran; })) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++wakes;
                    woken.notify_one();
                }
        });
    for (auto& producer : producers)
        producer.join();
    // Joined after the producers, since the consumer ends once all 80000 calls have run or its
    // wait has timed out.
    consumer.join();
    EXPECT_FALSE(stuck) << ran << " of " << kProducers * kCalls << " calls ran";
    EXPECT_EQ(ran, kProducers * kCalls);
    EXPECT_TRUE(queue.IsEmpty());
}

// A call whose poster may stop waiting: withdrawing and committing exclude
// each other, and withdrawing closes the questions the call put up, the
// latest first, on the main thread.
TEST(CallWithdrawal, WithdrawAndCommitExcludeEachOther)
{
    PNTest::TestMainLoopScope loop;
    auto committed = std::make_shared<PN::CallWithdrawal>();
    // The first of the two to arrive decides: after a commit a withdrawal is refused, and after a
    // withdrawal a commit is.
    EXPECT_TRUE(committed->Commit());
    EXPECT_FALSE(committed->Withdraw()) << "an answer already given is waited for";
    EXPECT_FALSE(committed->IsWithdrawn());

    auto withdrawn = std::make_shared<PN::CallWithdrawal>();
    bool result = false;
    std::thread poster([&] { result = withdrawn->Withdraw(); });
    poster.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(withdrawn->Withdraw()) << "withdrawing twice is still withdrawn";
    EXPECT_FALSE(withdrawn->Commit()) << "an answer after the withdrawal counts for nothing";
    loop->Settle();
}

TEST(CallWithdrawal, ClosesItsQuestionsLatestFirstOnTheMainThread)
{
    PNTest::TestMainLoopScope loop;
    loop->Settle();
    auto withdrawal = std::make_shared<PN::CallWithdrawal>();
    std::vector<std::string> closed;
    int outer = 0, inner = 0;
    {
        // Makes the withdrawal the current one for this block, where code that puts up a question
        // can find it. The null scope hides it in turn, and leaving the block undoes both.
        PN::CallWithdrawalScope scope(withdrawal);
        EXPECT_EQ(PN::CurrentCallWithdrawal(), withdrawal);
        // The number returned is what later removes the closer, once its question has ended.
        outer = withdrawal->AddCloser([&] { closed.push_back("outer"); });
        inner = withdrawal->AddCloser([&] { closed.push_back("inner"); });
        PN::CallWithdrawalScope hidden(nullptr);
        EXPECT_EQ(PN::CurrentCallWithdrawal(), nullptr) << "a nested loop's calls are no part of it";
    }
    EXPECT_EQ(PN::CurrentCallWithdrawal(), nullptr);

    // The withdrawal comes from another thread and only posts the closing, so the list is still
    // empty after the join.
    std::thread([&] { withdrawal->Withdraw(); }).join();
    EXPECT_TRUE(closed.empty()) << "closed only on the main thread";
    loop->Settle();
    // One closer runs at a time. The outer question's loop cannot end while the inner one runs
    // inside it, so its closer waits until the inner one has been removed.
    EXPECT_EQ(closed, (std::vector<std::string>{"inner"}));
    // The inner question's loop ends; then the one it was asked from.
    withdrawal->RemoveCloser(inner);
    loop->Settle();
    EXPECT_EQ(closed, (std::vector<std::string>{"inner", "outer"}));
    // With no closer left, removal sets off nothing more and the list keeps its two entries.
    withdrawal->RemoveCloser(outer);
    loop->Settle();
    EXPECT_EQ(closed.size(), 2u);
}
