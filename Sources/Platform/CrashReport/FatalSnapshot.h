#pragma once
// Between the client and its fatal-signal handler: the record the handler
// writes, rendered ahead of time whenever the client's state changes.

#include "Platform/CrashReport/CrashReport.h"

namespace PN::CrashReport::detail {

bool FatalHandlerInstalled();
// The event as the handler should write it; its timestamp and message are
// filled in by the handler. An empty pending folder withdraws the record.
void PublishFatalSnapshot(const Event& event, const std::string& pendingFolder);

} // namespace PN::CrashReport::detail
