#pragma once
// Work the scripts start, hold and may stop: `CancelableTask` is the native
// side of any such work, `background_task` the scripts' counted handle on it.
//
// A procedure that starts long work makes its task, puts it under a shared
// pointer at once and returns a handle:
//
//   background_task start_something(const sound_effect& node, SCM observer)
//   {
//       return background_task(CancelableTaskPtr(new SomethingTask(observer, node)));
//   }
//
// and a procedure that takes the work back reads the task through Task():
//
//   if (auto* task = dynamic_cast<SomethingTask*>(handle.Task().get())) ...
//
// The task lives as long as its last handle (plus whatever native owner
// shares the pointer); dropping the last handle of running work stops it.
// Tasks that join threads or hold Scheme values expect to be destroyed on the
// main thread: a handle dropped elsewhere (the collector's finaliser thread)
// hands its share to the main thread instead of dropping it there.
//
// Worker tasks with an observer that hears progress and the result on the
// main thread derive from BGTaskImpl (BGTaskImpl.h).

#include <boost/shared_ptr.hpp>

namespace PN {

class CancelableTask {
public:
    CancelableTask() = default;
    CancelableTask(const CancelableTask&) = delete;
    CancelableTask& operator=(const CancelableTask&) = delete;
    virtual ~CancelableTask() = default;

    // Asks the work to stop and returns at once, without waiting for it. Safe
    // from any thread; calling it again changes nothing.
    virtual void Cancel() = 0;
};

using CancelableTaskPtr = boost::shared_ptr<CancelableTask>;

class background_task {
public:
    background_task() = default;
    explicit background_task(const CancelableTaskPtr& task) : task_(task) {}
    background_task(const background_task&) = default;
    background_task(background_task&&) noexcept = default;
    background_task& operator=(const background_task&) = default;
    background_task& operator=(background_task&&) noexcept = default;
    // Off the main thread the share goes to the main thread, which drops it.
    ~background_task();

    // Cancels the held task; nothing for an empty handle.
    void cancel_task();

    const CancelableTaskPtr& Task() const { return task_; }

private:
    CancelableTaskPtr task_;
};

} // namespace PN
