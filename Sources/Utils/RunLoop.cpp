/*
 * Gives each thread a list of sources and two ways to serve it: Run blocks on a condition variable
 * in the loop's own thread, while RunPass is handed to an installed driver. Signalling touches
 * only an atomic flag in the source, so a poster has to signal first and call Wake second. Both
 * ways copy the perform function under mutex_ and call it with the mutex released, which lets a
 * running call add, remove, signal or wake without deadlock.
 */
#include "Utils/RunLoop.h"

#include <algorithm>
#include <thread>

#include <boost/make_shared.hpp>

#include "Utils/Assert.h"

namespace PN {

namespace {

thread_local MyRunLoopPtr tlsLoop;

std::thread::id MainThreadId()
{
    // First asked during static initialisation (below), that is on the thread
    // that starts the process.
    static const std::thread::id id = std::this_thread::get_id();
    return id;
}

// The comma expression fixes the main thread's id and loop during static initialisation. Without
// it, the first thread to ask, perhaps a worker, would be recorded as the main one.
const bool kMainThreadRecorded = (MainThreadId(), MainRunLoop(), true);

} // namespace

MyRunLoop::~MyRunLoop()
{
    // A source can outlive the loop through other shared pointers, so its back pointer is cleared
    // rather than left dangling.
    for (const auto& source : sources_)
        source->loop_ = nullptr;
}

MyRunLoopPtr MyRunLoop::Current()
{
    if (!tlsLoop)
        tlsLoop = boost::make_shared<MyRunLoop>();
    return tlsLoop;
}

MyRunLoop* MyRunLoop::CurrentIfAny()
{
    return tlsLoop.get();
}

void MyRunLoop::AddSource(const MyRunLoopSourcePtr& source)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(source);
    source->loop_ = this;
}

void MyRunLoop::RemoveSource(const MyRunLoopSourcePtr& source)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(sources_.begin(), sources_.end(), source);
    if (it == sources_.end())
        return;
    (*it)->loop_ = nullptr;
    sources_.erase(it);
}

void MyRunLoop::Wake()
{
    // Holding a share keeps the driver alive through the call below, even if InstallMainRunLoop
    // replaces it once the mutex is released.
    boost::shared_ptr<const RunLoopDriver> driver;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        driver = caller_;
        // Set under the mutex, so a wake that lands between Run's scan and its wait is remembered
        // and the wait ends at once.
        if (!driver)
            woken_ = true;
    }
    if (!driver) {
        wakeCondition_.notify_one();
        return;
    }
    MyRunLoopPtr self = shared_from_this();
    (*driver)([self] { self->RunPass(); });
}

void MyRunLoop::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Clearing before the scan loses nothing: a source signalled before that wake is found by
        // the scan that follows.
        woken_ = false;
        if (stopRequested_) {
            stopRequested_ = false;
            return;
        }
        // The scan restarts from the first source each time, so an early
        // source that keeps being signalled runs ahead of later ones.
        boost::function<void()> perform;
        for (const auto& source : sources_) {
            if (source->signalled_.exchange(false, std::memory_order_acq_rel)) {
                perform = source->perform_;
                break;
            }
        }
        if (perform) {
            lock.unlock();
            perform();
            perform.clear(); // what the call held is released before the lock is taken again
            lock.lock();
            continue;
        }
        wakeCondition_.wait(lock, [this] { return woken_ || stopRequested_; });
    }
}

void MyRunLoop::RunPass()
{
    // Sources already run in this pass, compared by address only. If A and B are signalled and A
    // signals itself again while running, the pass runs A, then B, then ends with A's flag still
    // set for a later pass.
    std::vector<const MyRunLoopSource*> done;
    for (;;) {
        boost::function<void()> perform;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& source : sources_) {
                if (std::find(done.begin(), done.end(), source.get()) != done.end())
                    continue;
                if (source->signalled_.exchange(false, std::memory_order_acq_rel)) {
                    done.push_back(source.get());
                    perform = source->perform_;
                    break;
                }
            }
        }
        if (!perform)
            return;
        perform();
    }
}

void MyRunLoop::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        PN_ASSERT(!caller_).Msg("Stop on a loop that the GUI drives");
        stopRequested_ = true;
    }
    wakeCondition_.notify_one();
}

bool MyRunLoop::StopRequested() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopRequested_;
}

bool MyRunLoop::IsDriven() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(caller_);
}

void RunCurrentRunLoop()
{
    MyRunLoop::Current()->Run();
}

const MyRunLoopPtr& MainRunLoop()
{
    // Never destroyed: threads may post to the main thread while the process exits.
    static const MyRunLoopPtr* loop = new MyRunLoopPtr(MyRunLoop::Current());
    return *loop;
}

void InstallMainRunLoop(RunLoopDriver driver)
{
    PN_ASSERT(IsMainThread()).Msg("the main run loop is installed on the main thread");
    const MyRunLoopPtr& loop = MainRunLoop();
    {
        std::lock_guard<std::mutex> lock(loop->mutex_);
        if (driver)
            loop->caller_ = boost::make_shared<const RunLoopDriver>(std::move(driver));
        else
            loop->caller_.reset();
    }
    // Work queued before a driver existed gets its pass here; after a detach this only sets
    // woken_.
    loop->Wake();
}

bool IsMainThread()
{
    return std::this_thread::get_id() == MainThreadId();
}

} // namespace PN
