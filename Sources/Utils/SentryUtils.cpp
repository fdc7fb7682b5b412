/*
 * Converts log lines, assertion reports and the state of Scheme calls into CrashReport
 * breadcrumbs, messages, contexts and tags. Free text goes through ValidUTF8 on the way. Log lines
 * take the path from the stderr sink to AddLogBreadcrumb, whereas ReportAssertion adds its own
 * breadcrumb and then logs the same text.
 */
#include "Utils/SentryUtils.h"

#include "Platform/CrashReport/CrashReport.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"
#include "Utils/TextEncoding.h"

#include <cstdio>

namespace PN {

const char* BreadcrumbLevelForLogLevel(unsigned int level)
{
    switch (static_cast<LogLevel>(level)) {
    case LogLevel::Debug:
    case LogLevel::Verbose:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warn:
        return "warning";
    case LogLevel::Error:
        return "error";
    case LogLevel::Fatal:
        return "fatal";
    // The level arrives as a plain number, so one that matches no enumerator is still given a
    // usable level.
    default:
        return "info";
    }
}

void AddLogBreadcrumb(const char* text, unsigned int level)
{
    CrashReport::Breadcrumb crumb;
    crumb.type = "default";
    crumb.message = ValidUTF8(text ? text : "");
    crumb.level = BreadcrumbLevelForLogLevel(level);
    crumb.category = "log";
    CrashReport::AddBreadcrumb(std::move(crumb));
}

void ReportAssertion(const AssertionContext& assertion)
{
    try {
        const std::string text = assertion.Describe();
        CrashReport::Breadcrumb crumb;
        crumb.type = "error";
        crumb.message = ValidUTF8(text);
        crumb.level = "fatal";
        crumb.category = "assert";
        // Added before the logging below, so the breadcrumb is kept even if logging throws.
        CrashReport::AddBreadcrumb(std::move(crumb));
        PN_LOG_FATAL << text;
    } catch (...) {
        // The assertion kit must never see an exception; the report is lost.
    }
}

void InstallAssertionReporter()
{
    SetAssertionHandler(ReportAssertion);
}

void CaptureCrashReporterMessage(const std::string& text)
{
    CrashReport::CaptureMessage("error", "", ValidUTF8(text));
}

void SetGuileCrashContext(const std::string& stack, uint64_t depth)
{
    CrashReport::Object context;
    context["depth"] = static_cast<int64_t>(depth);
    context["stack"] = ValidUTF8(stack);
    CrashReport::SetContext("guile", std::move(context));
}

void RemoveGuileCrashContext()
{
    CrashReport::RemoveContext("guile");
}

void SetCrashStateFileTag(const std::string& name)
{
    if (!name.empty())
        CrashReport::SetTag("crash_state_file", name);
}

void SetCrashReporterTag(const std::string& key, const std::string& value)
{
    CrashReport::SetTag(key, ValidUTF8(value));
}

void LogToStderrAndCrashReporter(LogLevel level, const std::string& line)
{
    // Written by size, so a zero byte inside the line does not cut it short here; the breadcrumb,
    // passed as a C string, ends at the first one.
    fwrite(line.data(), 1, line.size(), stderr);
    fputc('\n', stderr);
    fflush(stderr);
    // Relies on the LogLevel enumerators rising with severity.
    if (level >= LogLevel::Info)
        AddLogBreadcrumb(line.c_str(), static_cast<unsigned int>(level));
}

} // namespace PN
