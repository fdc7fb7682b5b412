#pragma once
// The program's place on disk for one user and for one run.
//
// Each run owns a session folder ("Session." and six characters) under a
// sessions root, holding a "lock" file whose first byte the run keeps locked
// for its whole life. A later run tells a live session (lock held) from a dead
// one (lock free) and hands the dead ones to the scripts for recovery; a folder
// marked "finished" or without a lock is simply removed.

#include <string>
#include <vector>

namespace PN {

// The system's name for the archive banner and the scripts' "os-version"
// (PRETTY_NAME of /etc/os-release: "Debian GNU/Linux 12 (bookworm)").
std::string WindowsVersionString();

// AppSupportFolder() + "/Peltrane/Preferences": where the scripts keep preferences.
std::string PreferencesFolder();

// Creates, locks and registers for removal at exit this run's session folder
// under `base`/"Peltrane Sessions", or under the per-user folder's
// "Peltrane/Sessions" when `base` is null. The folder becomes visible only
// once it is locked, so no concurrent listing can take it for dead. Throws
// SystemError ("MakeDir, mkdir", "CreateSessionFolder, mktemp",
// "CreateSessionFolder, open") or WindowsError ("CreateSessionFolder, LockFile").
// When standard output is archived and `archiveOutput` holds, it is redirected
// into the new folder; a run driven from the command line keeps its output.
void CreateSessionFolder(const char* base, bool archiveOutput = true);

// This run's session folder; empty (with an assertion) before it exists.
const std::string& SessionFolder();
// Whether this run has made its session folder (no assertion).
bool HasSessionFolder();

// Session folders of earlier runs in this run's sessions root whose process has
// gone without a clean end, oldest first. Folders marked "finished" and
// folders without a lock file are removed on the way; live ones are left alone.
std::vector<std::string> DeadSessionFolders();

// Removes a session folder tree; when that fails, logs it and leaves a
// "finished" marker so that a later listing removes it.
void DeleteSessionFolder(const std::string& folder);

// The exit hook: unlocks and removes this run's session folder.
void CloseSessionFolder();
void UnlockSessionLock();

} // namespace PN
