#include "Utils/DelayedCall.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "Utils/Logging.h"
#include "Utils/ThreadEdge.h"

namespace PN {

namespace {

std::mutex& WrapperMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

boost::shared_ptr<const DelayedCallWrapper>& WrapperSlot()
{
    static auto* slot = new boost::shared_ptr<const DelayedCallWrapper>;
    return *slot;
}

boost::shared_ptr<const DelayedCallWrapper> CurrentWrapper()
{
    std::lock_guard<std::mutex> lock(WrapperMutex());
    return WrapperSlot();
}

} // namespace

void SetDelayedCallWrapper(DelayedCallWrapper wrapper)
{
    boost::shared_ptr<const DelayedCallWrapper> fresh;
    if (wrapper)
        fresh = boost::make_shared<const DelayedCallWrapper>(std::move(wrapper));
    std::lock_guard<std::mutex> lock(WrapperMutex());
    WrapperSlot().swap(fresh); // the old wrapper dies with `fresh`, after the lock
}

struct DelayedCallEntry {
    boost::function<void()> call;
    std::source_location location;
    uint64_t number = 0; // in posting order
};

class DelayedCallerImpl {
public:
    explicit DelayedCallerImpl(MyRunLoopPtr loop) : loop_(std::move(loop)) {}

    void Post(boost::function<void()> call, const std::source_location& location)
    {
        // Boxed before the lock: moving a boost::function copies its small
        // functor and destroys the original, and a functor whose destruction
        // posts again (a released reference) would meet this queue's lock.
        // The queue itself then only moves pointers.
        auto entry = std::make_unique<DelayedCallEntry>(DelayedCallEntry{std::move(call), location});
        std::lock_guard<std::mutex> lock(mutex_);
        entry->number = ++posted_;
        queue_.push_back(std::move(entry));
        if (pending_)
            return; // the wake-up already sent serves this call too
        pending_ = true;
        source_->Signal();
        loop_->Wake(); // lock order: this queue's mutex, then the loop's
    }

    // Runs the calls posted so far, one at a time from the queue. A call may
    // run a nested loop (a modal dialog): the calls queued behind it must not
    // wait for it to return, so while more are queued a wake-up stays
    // outstanding, and the Perform that the nested loop runs takes them over,
    // in posting order. Calls posted during this Perform wait for the next
    // one, so that a call that posts itself again leaves the loop its turn.
    void Perform()
    {
        uint64_t last = 0;
        bool more = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last = posted_;
            pending_ = false;
            more = queue_.size() > 1;
            if (more)
                pending_ = true;
        }
        if (more) {
            source_->Signal();
            loop_->Wake();
        }
        const auto wrapper = CurrentWrapper();
        for (;;) {
            std::unique_ptr<DelayedCallEntry> boxed;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty() || queue_.front()->number > last)
                    break;
                boxed = std::move(queue_.front());
                queue_.pop_front();
            }
            DelayedCallEntry& entry = *boxed;
            // One failing call must not take the rest of the batch with it.
            // Logged at the poster's place: that is where the failing call came from.
            RunAtThreadEdge("A posted call (the calls after it still run)", [&] {
                if (wrapper)
                    (*wrapper)(entry.location, entry.call);
                else
                    entry.call();
            }, entry.location);
            // What the call held is released here, on the loop's thread.
        }
    }

    MyRunLoopPtr loop_;
    MyRunLoopSourcePtr source_;
    std::mutex mutex_;
    bool pending_ = false; // a wake-up is outstanding for the queue
    uint64_t posted_ = 0;  // the number of the latest call posted
    std::deque<std::unique_ptr<DelayedCallEntry>> queue_;
};

DelayedCaller::DelayedCaller() : DelayedCaller(MyRunLoop::Current()) {}

DelayedCaller::DelayedCaller(MyRunLoopPtr loop)
    : impl_(boost::make_shared<DelayedCallerImpl>(std::move(loop)))
{
    // The source holds the impl weakly: a pass that chose the source just before
    // the caller died finds nothing to run, and a running batch keeps the impl.
    boost::weak_ptr<DelayedCallerImpl> weak = impl_;
    impl_->source_ = boost::make_shared<MyRunLoopSource>([weak] {
        if (auto impl = weak.lock())
            impl->Perform();
    });
    impl_->loop_->AddSource(impl_->source_);
}

DelayedCaller::~DelayedCaller()
{
    impl_->loop_->RemoveSource(impl_->source_);
}

void DelayedCaller::Call(boost::function<void()> call, std::source_location location)
{
    impl_->Post(std::move(call), location);
}

std::size_t DelayedCaller::QueuedCalls() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->queue_.size();
}

const MyRunLoopPtr& DelayedCaller::Loop() const
{
    return impl_->loop_;
}

namespace {

// Between a waiting poster and its call. The call's outcome is handed over
// under the mutex, and the waiter takes the exception out, so that the thrown
// object is only ever released by the waiter.
struct CallAndWaitState {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool ran = false;
    std::exception_ptr error;

    void Finish(bool hasRun, std::exception_ptr failure)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (done)
            return;
        done = true;
        ran = hasRun;
        error = std::move(failure);
        condition.notify_all();
    }
};

// Owned by the posted call: if the call is destroyed without running, the
// waiter is released all the same.
struct CallAndWaitNotifier {
    explicit CallAndWaitNotifier(std::shared_ptr<CallAndWaitState> s) : state(std::move(s)) {}
    CallAndWaitNotifier(const CallAndWaitNotifier&) = delete;
    CallAndWaitNotifier& operator=(const CallAndWaitNotifier&) = delete;
    std::shared_ptr<CallAndWaitState> state;
    ~CallAndWaitNotifier() { state->Finish(false, nullptr); }
};

} // namespace

void DelayedCaller::CallAndWaitVoid(const boost::function<void()>& call, const std::source_location& location)
{
    if (MyRunLoop::CurrentIfAny() == impl_->loop_.get()) {
        call();
        return;
    }
    auto state = std::make_shared<CallAndWaitState>();
    auto notifier = std::make_shared<CallAndWaitNotifier>(state);
    Call(
        [notifier = std::move(notifier), call] {
            std::exception_ptr failure;
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
            notifier->state->Finish(true, std::move(failure));
        },
        location);
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->condition.wait(lock, [&] { return state->done; });
        if (!state->ran)
            throw std::runtime_error("The call was discarded before it could run.");
        failure = std::move(state->error);
    }
    if (failure)
        std::rethrow_exception(failure);
}

DelayedCaller& MainThreadCaller()
{
    static DelayedCaller* caller = new DelayedCaller(MainRunLoop());
    return *caller;
}

DelayedCallerProxy::DelayedCallerProxy(bool useMainThreadCaller)
    : alive_(std::make_shared<std::atomic<bool>>(true))
{
    if (!useMainThreadCaller)
        caller_ = std::make_unique<DelayedCaller>();
}

DelayedCallerProxy::DelayedCallerProxy(MyRunLoopPtr loop)
    : alive_(std::make_shared<std::atomic<bool>>(true)), caller_(std::make_unique<DelayedCaller>(std::move(loop)))
{
}

DelayedCallerProxy::~DelayedCallerProxy()
{
    Cancel();
    caller_.reset();
}

DelayedCallerProxy::AliveFlag DelayedCallerProxy::CurrentFlag() const
{
    std::lock_guard<std::mutex> lock(aliveMutex_);
    return alive_;
}

void DelayedCallerProxy::Call(boost::function<void()> call, std::source_location location)
{
    boost::function<void()> wrapped = [alive = CurrentFlag(), call = std::move(call)] { RunIfAlive(alive, call); };
    if (caller_)
        caller_->Call(std::move(wrapped), location);
    else
        MainThreadCaller().Call(std::move(wrapped), location);
}

void DelayedCallerProxy::RunIfAlive(const AliveFlag& alive, const boost::function<void()>& call)
{
    if (alive->load(std::memory_order_acquire))
        call();
}

void DelayedCallerProxy::Cancel()
{
    CurrentFlag()->store(false, std::memory_order_release);
}

void DelayedCallerProxy::Rearm()
{
    std::lock_guard<std::mutex> lock(aliveMutex_);
    if (!alive_->load(std::memory_order_acquire))
        alive_ = std::make_shared<std::atomic<bool>>(true);
}

bool DelayedCallerProxy::IsAlive() const
{
    return CurrentFlag()->load(std::memory_order_acquire);
}

} // namespace PN
