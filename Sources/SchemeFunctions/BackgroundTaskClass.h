#pragma once
// `background_task` as a script-visible class, for the layers whose procedures
// hand out or take back background work; and the shared task pointer that
// "new-background-task" takes.

#include "SchemeFunctions/BackgroundTask.h"
#include "Utils/GuileUtils/SchemeClasses.h"

namespace PN {
SchemeTypeRecord* BackgroundTaskTypeRecord();
SchemeTypeRecord* CancelableTaskPtrTypeRecord();
} // namespace PN

PN_SCHEME_CLASS(PN::background_task, "background_task", ::PN::BackgroundTaskTypeRecord());
PN_SCHEME_CLASS(PN::CancelableTaskPtr, "boost::shared_ptr< CancelableTask >", ::PN::CancelableTaskPtrTypeRecord());
