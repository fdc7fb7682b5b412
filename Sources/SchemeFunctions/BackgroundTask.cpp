#include "SchemeFunctions/BackgroundTask.h"

#include "Utils/DelayedCall.h"
#include "Utils/RunLoop.h"

namespace PN {

background_task::~background_task()
{
    // The collector finalises handles on a thread of its own; a task destroyed
    // there would join its worker there and race the notices that the main
    // thread runs on the same task.
    if (task_ && !IsMainThread())
        ReleaseOnMainThread(std::move(task_));
}

void background_task::cancel_task()
{
    if (task_)
        task_->Cancel();
}

} // namespace PN
