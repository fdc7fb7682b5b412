#pragma once
// Per-thread run loops. A loop keeps a list of sources; a source is signalled
// by whoever has work for it and the loop's thread later runs its perform
// function. A worker thread runs its loop itself (PN::RunCurrentRunLoop); the
// main thread's loop is driven by the GUI main loop, which receives one "pass"
// function per wake-up through the driver installed with PN::InstallMainRunLoop.
//
// Posting calls to a loop goes through DelayedCaller (Utils/DelayedCall.h).

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

namespace PN {

class MyRunLoop;

class MyRunLoopSource {
public:
    explicit MyRunLoopSource(boost::function<void()> perform) : perform_(std::move(perform)) {}
    MyRunLoopSource(const MyRunLoopSource&) = delete;
    MyRunLoopSource& operator=(const MyRunLoopSource&) = delete;

    // Marks the source for its loop's next scan; the loop still has to be woken.
    // Atomic because posters set it while the loop's thread scans other sources.
    void Signal() { signalled_.store(true, std::memory_order_release); }
    bool IsSignalled() const { return signalled_.load(std::memory_order_acquire); }

private:
    friend class MyRunLoop;
    MyRunLoop* loop_ = nullptr; // guarded by the mutex of the loop it names
    std::atomic<bool> signalled_{false};
    const boost::function<void()> perform_;
};
using MyRunLoopSourcePtr = boost::shared_ptr<MyRunLoopSource>;

// Given one pass of the main loop, arranges for the GUI to run it soon on the
// main thread (and must not run it before returning).
using RunLoopDriver = boost::function<void(const boost::function<void()>& pass)>;

class MyRunLoop : public boost::enable_shared_from_this<MyRunLoop> {
public:
    MyRunLoop() = default;
    ~MyRunLoop();
    MyRunLoop(const MyRunLoop&) = delete;
    MyRunLoop& operator=(const MyRunLoop&) = delete;

    // The calling thread's loop, made on first use and released when the thread ends.
    static boost::shared_ptr<MyRunLoop> Current();
    // The calling thread's loop if it has one, without making it.
    static MyRunLoop* CurrentIfAny();

    void AddSource(const MyRunLoopSourcePtr& source);
    // A source that is not registered here changes nothing.
    void RemoveSource(const MyRunLoopSourcePtr& source);

    // Self-run loop: wakes the waiting Run. Driven loop: hands one more pass to the driver.
    void Wake();

    // Runs signalled sources on the calling thread until Stop; a stop requested
    // before Run ends the next Run at once. Only for loops without a driver.
    void Run();

    // One pass of a driven loop: each source signalled at its turn runs once, in
    // registration order; a source signalled again meanwhile waits for the next pass.
    void RunPass();

    // Asks Run to return at its next check (the call running now completes).
    void Stop();

    // True from Stop until Run returns: a long call on a worker can check it
    // (on MyRunLoop::Current) and give up early when its worker is going away.
    bool StopRequested() const;

    bool IsDriven() const;

private:
    friend void InstallMainRunLoop(RunLoopDriver driver);

    bool stopRequested_ = false;
    bool woken_ = false;
    mutable std::mutex mutex_; // guards the two flags, the sources and the driver
    std::condition_variable wakeCondition_;
    std::vector<MyRunLoopSourcePtr> sources_;
    boost::shared_ptr<const RunLoopDriver> caller_; // empty for a loop its own thread runs
};
using MyRunLoopPtr = boost::shared_ptr<MyRunLoop>;

// MyRunLoop::Run on the calling thread's loop.
void RunCurrentRunLoop();

// The loop of the thread that started the process, made before main runs.
const MyRunLoopPtr& MainRunLoop();

// Called on the main thread by the application's start-up with the GUI driver;
// runs (through the driver) every call posted to the main thread before it.
// An empty driver detaches the GUI again (test drivers do this when they end):
// posts then only queue until the next installation.
void InstallMainRunLoop(RunLoopDriver driver);

// True on the thread that started the process.
bool IsMainThread();

} // namespace PN
