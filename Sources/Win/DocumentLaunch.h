#pragma once
// The application's document flow: the document framework started at the end
// of start-up, what opens once the main loop runs (the command line's files,
// else the last document, else a new untitled one, as the scripts answer),
// argument lists from later starts, and the scripts' document services.
// Main thread only.

#include <optional>
#include <string>
#include <vector>

class wxClassInfo;
class wxWindow;

namespace PN {

// Once, at the end of start-up, outside Guile mode: the document manager,
// "on-launch" (an error there ends the process through the start-up error
// box), the format table and templates from the scripts, the update checker,
// the lists handed over so far, and a posted CheckNeedsOpenDocument. Returns 0.
int WinDocumentInit();
bool WinDocumentInitDone();

// What to show at launch: nothing when a document is open already; else the
// command line's files, else the last document or an untitled one.
void CheckNeedsOpenDocument();

// A list handed over by a later start: opened at once when the flow is
// ready, else kept (in arrival order) for WinDocumentInit.
void ReceiveArguments(const std::vector<std::string>& arguments);
std::vector<std::vector<std::string>> PendingArgumentLists();

// Walks the list from element 1 (element 0 is the program): program URLs go
// to the scripts, file: URLs are taken as their local paths, "--" options (longer than two characters) are skipped,
// ".pnbatch" files go to "install-batch", ".stack" files to
// "install-effect-stack", everything else opens as a document from the
// command line. True when a document opened.
bool OpenFilesFromArgs(const std::vector<std::string>& arguments);

// The list as a later start hands it over: each operand that OpenFilesFromArgs
// would take as a relative path joined to this process's current folder, for
// the running instance works in a folder of its own. The program, options,
// the program's URLs, file: URLs and absolute paths stay as they are. Nothing
// when a relative operand is there and the current folder cannot be read.
std::optional<std::vector<std::string>> ArgumentsWithAbsolutePaths(const std::vector<std::string>& arguments);

// Linux names are exact and the shell has expanded any pattern: the path as given.
std::string OnDiskPathSpelling(const std::string& path);

// The most recent file of the history that exists and is not open; false
// when none opened.
bool OpenMostRecentDocument();
void NewDocument();
// The recent-file history, most recent first.
std::vector<std::string> RecentFiles();
// Replaces the history; the first path becomes the most recent. A relative
// entry (kept by an older run) names a file of a folder no longer known: it
// is left out rather than taken against this run's folder.
void SetRecentFiles(const std::vector<std::string>& paths);
// The window of document `number` (0: the current one), or null.
wxWindow* DocumentFrame(int number);

// The view class the templates create (the program's document window unless
// a test gives another).
void SetDocumentViewClass(wxClassInfo* viewClass);
// Back to before start-up: not ready, nothing pending, no framework (tests).
void ResetDocumentFlow();

} // namespace PN
