/*
 * Drives a worker thread from outside and checks its promises: posted calls run there in order,
 * and a flush returns once the calls queued before it are done. The tests share results through
 * captured locals, so they read plain variables after Flush and use atomics where both threads
 * touch a value at once. Worker endings, throwing calls and a flush made on the worker itself are
 * covered too.
 */
#include "Utils/Assert.h"
#include "Utils/Logging.h"
#include "Support/LogCapture.h"
#include "Utils/RunLoopThread.h"
#include "Utils/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using PN::MyRunLoop;
using PN::NewThreadQOS;
using PNTest::LogCapture;

TEST(RunLoopThread, CallsFromSeveralThreadsRunOnTheWorkerInEachPostersOrder)
{
    PN::RunLoopThread worker("EffectProcessor updater thread", NewThreadQOS::Utility);
    std::vector<std::pair<int, int>> ran; // (poster, index), touched only on the worker
    std::string name;
    NewThreadQOS qos = NewThreadQOS::Default;
    worker.Post([&] {
        name = PN::CurrentThreadName();
        qos = PN::CurrentThreadQOS();
    });
    constexpr int kPosters = 3, kCalls = 200;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kCalls; ++i)
                worker.Post([&ran, &worker, p, i] {
                    EXPECT_TRUE(worker.IsWorkerThread());
                    ran.emplace_back(p, i);
                });
        });
    for (auto& t : posters)
        t.join();
    // The joins come first so that every call is already queued; the flush then makes it valid to
    // read ran, name and qos here without a lock.
    worker.Flush();

    // Linux keeps 15 characters of a thread name, which cuts the given name just after
    // "EffectProcessor".
    EXPECT_EQ(name, "EffectProcessor");
    EXPECT_EQ(qos, NewThreadQOS::Utility);
    ASSERT_EQ(ran.size(), size_t(kPosters * kCalls));
    int next[kPosters] = {};
    // Posters may interleave freely, but for one p the indices must come as 0, 1, 2 and so on.
    for (const auto& [p, i] : ran)
        EXPECT_EQ(i, next[p]++) << "poster " << p;
}

TEST(RunLoopThread, FlushWithNothingQueuedReturns)
{
    PN::RunLoopThread worker("idle", NewThreadQOS::Default);
    worker.Flush();
    worker.Flush();
}

TEST(RunLoopThread, AThrowingCallNeitherEndsTheWorkerNorHoldsUpFlush)
{
    LogCapture log;
    PN::RunLoopThread worker("thrower", NewThreadQOS::Background);
    std::atomic<int> after{0};
    worker.Post([] { throw std::runtime_error("cache file vanished"); });
    worker.Post([&] { ++after; });
    worker.Flush();
    EXPECT_EQ(after, 1);
    worker.Post([&] { ++after; });
    worker.Flush();
    EXPECT_EQ(after, 2);
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "cache file vanished"));
}

TEST(RunLoopThread, DestructionWaitsForTheRunningCallAndDropsTheQueuedOnes)
{
    auto worker = std::make_unique<PN::RunLoopThread>("long call", NewThreadQOS::Default);
    std::atomic<bool> started{false}, finished{false}, queuedRan{false};
    worker->Post([&] {
        started = true;
        // A long call that gives up once its worker is going away.
        while (!MyRunLoop::Current()->StopRequested())
            std::this_thread::yield();
        finished = true;
    });
    worker->Post([&] { queuedRan = true; });
    // Without this wait the first call could still be queued at the reset and be dropped as well.
    while (!started)
        std::this_thread::yield();
    worker.reset();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(queuedRan);
}

TEST(RunLoopThread, FlushFromTheWorkerItselfReturnsAtOnce)
{
    std::atomic<int> reported{0};
    PN::SetAssertionHandler([&](const PN::AssertionContext&) { ++reported; });
    PN::RunLoopThread worker("self flush", NewThreadQOS::Default);
    std::atomic<bool> returned{false};
    worker.Post([&] {
        worker.Flush();
        returned = true;
    });
    worker.Flush();
    // The handler holds a reference to a local, so it is removed before the test returns.
    PN::SetAssertionHandler({});
    EXPECT_TRUE(returned);
    EXPECT_EQ(reported, 1); // a misuse, reported as such
}
