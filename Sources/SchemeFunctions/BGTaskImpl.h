#pragma once
// The generic worker behind the scripts' background tasks: one thread per
// task (8 MiB stack, named after the task, utility priority) runs Run(); an
// observer procedure hears, on the main thread, the progress (a real, at most
// 60 times a second) and at the end the result (TaskDone) or, when the work
// was stopped or failed, #f.
//
//   class CountTask final : public BGTaskImpl {
//   public:
//       CountTask(SCM observer) : BGTaskImpl(observer, "CountTask") { Start(); }
//       ~CountTask() override { StopWorker(); }
//   private:
//       bool Run() override { ... return Progress(0.5); ... }
//       void TaskDone(const ProtectedSCM& observer) override { ... }
//   };
//
// Cancel() is a barrier: once it returns the observer hears nothing more, not
// even #f. The worker is not waited for; it learns of the cancellation at its
// next Progress call that is not throttled (Progress returns false).
//
// Create, cancel and destroy tasks on the main thread (background_task sends
// its last share there). Destroying a task cancels it and joins its worker;
// every concrete class calls StopWorker() first in its destructor so that its
// own members outlive the work that uses them. Start() is the last step of the
// concrete constructor, which should be final.
//
// Locks: mutex_ guards canceled_ and the posting of progress notices. The
// notices hold a plain pointer to the task; they are safe because the
// notifier is disabled before anything of the task is released.

#include "SchemeFunctions/BackgroundTask.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/ProtectedSCM.h"

#include <memory>
#include <mutex>

namespace PN {

class BigStackThread;

class BGTaskImpl : public CancelableTask {
public:
    static constexpr double kProgressInterval = 1.0 / 60; // seconds between progress notices

    ~BGTaskImpl() override;
    void Cancel() override;

protected:
    // `name` (a literal) names the worker thread.
    BGTaskImpl(SCM observer, const char* name);

    // Starts the worker; throws SystemError when the thread cannot be made.
    void Start();
    // Cancels and joins the worker, if it still runs or was not joined yet.
    void StopWorker();

    // The work, on the worker thread, outside Guile mode: true when it
    // finished, false when it was stopped. Anything it throws is logged and
    // reported to the observer as a stop (#f).
    virtual bool Run() = 0;
    // The result for the observer, on the main thread, after the worker ended.
    virtual void TaskDone(const ProtectedSCM& observer) = 0;

    // The work's progress callback (fraction of the sound read): posts a
    // notice unless one went less than kProgressInterval ago; false once the
    // task has been cancelled (read only when not throttled).
    bool Progress(double fraction);

private:
    void ThreadFunc();
    void NotifyObserverImpl(double fraction);
    void NotifyObserverDone();
    void NotifyObserverCanceled();
    void JoinWorker();

    const ProtectedSCM observer_;
    const char* const name_;
    DelayedCallerProxy notifier_; // posts to the main thread while not cancelled
    std::mutex mutex_;
    bool canceled_ = false;        // guarded by mutex_
    double lastNotice_ = 0;        // worker thread only
    std::unique_ptr<BigStackThread> thread_; // main thread only
};

} // namespace PN
