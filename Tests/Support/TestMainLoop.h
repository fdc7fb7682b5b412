#pragma once
// Stands in for the GUI main loop in tests: the driver of the main run loop, the
// pump timer's pace on a fake clock, the idle handler, and a bounded wait for
// passes that other threads hand over. Header only, so that only the test
// programs that include it carry it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Utils/MainLoopPump.h"
#include "Utils/RunLoop.h"

namespace PNTest {

class TestMainLoop {
public:
    struct Tick {
        long long atMs;
        bool ranAny;
    };

    // One per process and never destroyed: threads that outlive a test (the
    // real-time trigger thread) may still hand it passes.
    static TestMainLoop& Instance()
    {
        static auto* loop = new TestMainLoop;
        return *loop;
    }

    // Becomes the main run loop's driver, with the pump timer started at 100 ms.
    void Install()
    {
        timing_ = PN::MainLoopPumpTiming();
        nowMs_ = 0;
        nextTickMs_ = timing_.PeriodMs();
        ticks_.clear();
        PN::InstallMainRunLoop([this](const boost::function<void()>& pass) { Handed(pass); });
    }

    // Runs what is left and detaches from the main run loop.
    void Uninstall()
    {
        Settle();
        PN::InstallMainRunLoop({});
        Settle();
    }

    // The idle handler: one drain of the queued passes.
    bool Idle() { return queue_.Drain(); }

    // Idle drains until a drain finds nothing; returns how many drains ran something.
    int Settle(int limit = 10000)
    {
        int ran = 0;
        while (ran < limit && Idle())
            ++ran;
        return ran;
    }

    // Moves the fake clock on by `ms`, firing every timer tick that falls due.
    void Advance(long long ms)
    {
        const long long until = nowMs_ + ms;
        while (nextTickMs_ <= until) {
            nowMs_ = nextTickMs_;
            const bool ran = queue_.Drain();
            ticks_.push_back({nowMs_, ran});
            timing_.OnTick(ran);
            nextTickMs_ = nowMs_ + timing_.PeriodMs();
        }
        nowMs_ = until;
    }

    long long NowMs() const { return nowMs_; }
    long long NextTickMs() const { return nextTickMs_; }
    const PN::MainLoopPumpTiming& Timing() const { return timing_; }
    const std::vector<Tick>& Ticks() const { return ticks_; }
    bool HasQueuedPass() const { return !queue_.IsEmpty(); }

    // Waits (in real time, at most `limit`) until a pass is queued.
    bool WaitForPass(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return handedCondition_.wait_for(lock, limit, [this] { return !queue_.IsEmpty(); });
    }

    // Drains passes as they come until `done()` holds; false if it does not
    // within `limit` (a bound against hanging, not a timing expectation).
    template <typename Predicate>
    bool RunUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            // Short waits: `done` may also turn true on another thread without a pass.
            if (WaitForPass(std::min(left, std::chrono::milliseconds(2))))
                Idle();
        }
        return true;
    }

private:
    TestMainLoop() = default;

    void Handed(const boost::function<void()>& pass)
    {
        queue_.Push(pass);
        { std::lock_guard<std::mutex> lock(mutex_); } // orders the push before a waiter's check
        handedCondition_.notify_all();
    }

    PN::GuiCallQueue queue_;
    PN::MainLoopPumpTiming timing_;
    long long nowMs_ = 0;
    long long nextTickMs_ = PN::MainLoopPumpTiming::kSlowPeriodMs;
    std::vector<Tick> ticks_;
    std::mutex mutex_;
    std::condition_variable handedCondition_;
};

// Installs the test main loop for the life of a test and detaches it after.
class TestMainLoopScope {
public:
    TestMainLoopScope() { TestMainLoop::Instance().Install(); }
    ~TestMainLoopScope() { TestMainLoop::Instance().Uninstall(); }
    TestMainLoop& operator*() const { return TestMainLoop::Instance(); }
    TestMainLoop* operator->() const { return &TestMainLoop::Instance(); }
};

} // namespace PNTest
