#include "SchemeFunctions/BGTaskImpl.h"

#include "Utils/BigStackThread.h"
#include "Utils/Clock.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/ThreadEdge.h"
#include "Utils/Threads.h"

namespace PN {

BGTaskImpl::BGTaskImpl(SCM observer, const char* name) : observer_(observer), name_(name) {}

BGTaskImpl::~BGTaskImpl()
{
    StopWorker();
}

void BGTaskImpl::Start()
{
    thread_ = std::make_unique<BigStackThread>(
        [this] {
            // Known to the interpreter for the thread's whole life, yet working
            // outside Guile mode so that the collector never waits for it.
            WithGuile([this] {
                AssertGuileMode();
                WithoutGuile([this] { ThreadFunc(); });
            });
        },
        BigStackThread::kDefaultStackSize);
}

void BGTaskImpl::Cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = true;
    notifier_.Cancel();
}

void BGTaskImpl::StopWorker()
{
    Cancel();
    JoinWorker();
}

void BGTaskImpl::JoinWorker()
{
    if (!thread_)
        return;
    if (thread_->Joinable())
        thread_->Join();
    thread_.reset();
}

void BGTaskImpl::ThreadFunc()
{
    ConfigureNewThread(name_, NewThreadQOS::Utility);
    bool finished = false;
    // A failure of the work is logged here and reaches the observer as a stop:
    // it must not end the thread without a notice, or the observer would wait
    // forever and the thread stay unjoined.
    RunAtThreadEdge(name_, [this, &finished] { finished = Run(); });
    if (finished)
        notifier_.Call([this] { NotifyObserverDone(); }, PN_HERE);
    else
        notifier_.Call([this] { NotifyObserverCanceled(); }, PN_HERE);
}

bool BGTaskImpl::Progress(double fraction)
{
    const double now = NowSeconds();
    if (now - lastNotice_ < kProgressInterval)
        return true;
    lastNotice_ = now;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!canceled_)
        notifier_.Call([this, fraction] { NotifyObserverImpl(fraction); }, PN_HERE);
    return !canceled_;
}

// The observer may drop the task's last handle while it runs: after the call
// the notices touch nothing of the task, and their copy of the observer keeps
// it alive for the call.
void BGTaskImpl::NotifyObserverImpl(double fraction)
{
    const ProtectedSCM observer = observer_;
    CallGuile(GuileCallSite(observer.Get()), fraction);
}

void BGTaskImpl::NotifyObserverDone()
{
    JoinWorker();
    TaskDone(observer_);
}

void BGTaskImpl::NotifyObserverCanceled()
{
    JoinWorker();
    const ProtectedSCM observer = observer_;
    CallGuile(GuileCallSite(observer.Get()), false);
}

} // namespace PN
