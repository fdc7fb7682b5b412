#pragma once
// The crash-state page: a small file in the log folder, mapped for the whole
// run, that always says what the process is doing. Its start holds the source
// location of the main-thread call that is running (empty between calls); its
// last 128 bytes a status line with the collector's state, the document counts
// and the latest collector warning. Being a shared file mapping, it reaches the
// file even when the process dies, and the crash reporter attaches it.

#include <boost/function.hpp>
#include <source_location>
#include <string>

namespace PN {

// Start-up, on the main thread: records that thread as the main thread,
// creates "crash-state-XXXXXX" in the log folder (made when missing), maps it,
// removes crash-state files of earlier runs that ended between calls (and any
// older than 30 days) unless `cleanEndedRuns` is false, and installs
// RunTracedMainThreadCall as the wrapper of every posted call. A file that
// cannot be made or mapped is logged and leaves the run without a page. A log
// folder that cannot be made or listed throws.
void InstallCrashStateFile(bool cleanEndedRuns = true);

// The removal InstallCrashStateFile(false) left out, on any thread after it
// (removals can wait on the disk). A folder that cannot be listed throws.
void CleanEndedRunsCrashStateFiles();

// This run's file: its base name and full path; empty when there is none.
std::string CrashStateFileName();
std::string CrashStateFilePath();

// Runs a posted call; on the main thread its location sits in the page while
// it runs (and stays there if the call throws or the process dies in it).
void RunTracedMainThreadCall(const std::source_location& location, const boost::function<void()>& call);

// Counts the collector's collections and warnings into the page. Once, at
// interpreter boot.
void InstallGCHooks();

// Document bookkeeping from the document windows (main thread; the address
// only appears in the log line).
void NoteDocumentCreated(const void* document);
void NoteDocumentClosing(const void* document);
void NoteDocumentDestroyed(const void* document);

// Reading back a file of the log folder by bare name (a name holding "/" or
// "\" is refused): the text up to its first NUL (at most 4096 bytes), empty
// when it starts with NUL; deletion; and a crash-state file's status line
// without its trailing padding.
std::string ReadLogFile(const std::string& name);
void DeleteLogFile(const std::string& name);
std::string ReadCrashStateLine(const std::string& name);

} // namespace PN
