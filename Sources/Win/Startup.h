#pragma once
// The application's start once the toolkit is up: crash state and crash
// reporting, the toolkit's assertion hook, the scripts' entry module, and the
// options that end the process ("--smoke-test", "--script", "--run-batch").

#include <string>

class wxString;

namespace PN::CrashReport {
struct Event;
}

namespace PN {

// The init callback of the boot: runs the options in their order or starts the
// document flow. The options end the process.
int InnerMain(void* opaque, int argc, char** argv);

// Whether this start runs a script and ends ("--smoke-test", "--script",
// "--run-batch").
bool RunsAScriptOnly(int argc, char** argv);

// Before the toolkit starts, for a run that only runs a script: the toolkit
// skips what only a shown window uses. Undone by InnerMain once it is up.
void PrepareToolkitForScriptRun();

// For a run that only runs a script, before the boot: the toolkit starts when
// the script first wants it (PrepareToolkitForScriptRun's settings around its
// start), so a script that shows nothing never connects to the display.
// Without a display named the toolkit starts at the boot as before, which
// ends the run at once with its reason.
void DeferToolkitForScriptRun();

// In Guile mode, once: crash-state page, crash reporting (unless "--console"),
// and the scripts' entry module. The appearance's tracking is installed
// before it (its read comes later in a script run).
void InitializePN();

// The toolkit's assertion hook: logs the assertion, then hands it on.
void LogWxAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                 const wxString& message);

// A fatal event naming a crash-state file gets that file's text as the tag
// "crash_state_trace", and the file is deleted. Always keeps the event.
bool SentryBeforeSend(PN::CrashReport::Event& event);

// Calls "run-batch-script" with the name and the further arguments and ends
// the process: 0 when the reply is true, else 1.
[[noreturn]] void RunBatchImpl(const char* scriptName, int argc, char** argv);

// The program's version text, as the about box shows it ("34.3").
std::string VersionText();

// The crash-report service's endpoint: $PELTRANE_SENTRY_DSN, else none (then
// records stay in the database folder).
std::string CrashReportDSN();

// AppSupportFolder()/Peltrane/InstallationID: read when present, else a new
// UUID written there.
std::string InstallationIdentifier();

// Reports a failed start-up in a box offering to reset the preferences; ends
// the process with 1.
[[noreturn]] void ShowInitializationError(const std::string& errorText);
void ShowResetFailedBox(const std::string& message);
void ShowResetDoneBox();

// Today's local date as "%Y-%m-%d".
std::string LocalDateText();

// The path the preference reset moves the preferences file to.
std::string PreferencesBackupPath(const std::string& preferencesPath);

} // namespace PN
