#pragma once
// What the program adds to crash reports: log lines and failed assertions as
// breadcrumbs, message events, the "guile" context of the Scheme calls in
// progress, and tags. Each call does nothing while no crash-report client runs.

#include "Utils/Logging.h"

#include <cstdint>
#include <string>

namespace PN {

struct AssertionContext;

// A breadcrumb of category "log" for one formatted log line; the log level
// picks its level ("debug", "info", "warning", "error", "fatal").
void AddLogBreadcrumb(const char* text, unsigned int level);
// The breadcrumb level that a log level maps to.
const char* BreadcrumbLevelForLogLevel(unsigned int level);

// The handler of failed assertions: a breadcrumb of category "assert" and level
// "fatal" with the assertion's report, and the same report logged at the Fatal
// level. The program then goes on.
void ReportAssertion(const AssertionContext& assertion);
// Makes ReportAssertion the handler of failed assertions. Process entry calls
// it once unless crash reporting is off.
void InstallAssertionReporter();

// Sends a message event of level "error" at once.
void CaptureCrashReporterMessage(const std::string& text);

// The Scheme calls in progress: {"depth": depth, "stack": stack}.
void SetGuileCrashContext(const std::string& stack, uint64_t depth);
void RemoveGuileCrashContext();

// Sets the tag "crash_state_file"; an empty name sets nothing.
void SetCrashStateFileTag(const std::string& name);
void SetCrashReporterTag(const std::string& key, const std::string& value);

// The log sink of start-up: each line, a line feed and a flush to standard
// error, and lines of level Info and above as breadcrumbs. Never logs.
void LogToStderrAndCrashReporter(LogLevel level, const std::string& line);

} // namespace PN
