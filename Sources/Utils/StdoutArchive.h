#pragma once
// The archive of each run's standard output and standard error: both go into
// "stdout.txt" in the session folder, which is also linked into the log folder
// as "stdout <UTC start time>.txt" so that it outlives the session. The log
// folder keeps the ten newest archives and every archive younger than a week.

#include <iostream>
#include <string>

namespace PN {

// The start-up switch ("--console" leaves it off).
void SetArchiveStdout(bool archive);
bool ArchiveStdout();

// Sends descriptors 1 and 2, the C streams and std::cout / std::cerr into
// `sessionFolder`/stdout.txt, writes the banner and links the file into the log
// folder. When the file cannot be opened, every stream stays as it was.
void RedirectStdoutToArchive(const std::string& sessionFolder, const std::string& versionText);

// The archive's path once output has been redirected, else empty.
const std::string& StdoutArchivePath();

// Where diagnostics that go to standard output on purpose are written: the
// archive keeps them with the session for bug reports, and tests read some of
// them there. Every other diagnostic goes through the logger.
inline std::ostream& ArchivedOutput()
{
    return std::cout;
}

// "Peltrane 34.3", the version text and an empty line, on std::cout.
void PrintVersionBanner(const std::string& versionText);

// Gives the file a second name in the log folder and prunes the folder. Where
// the log folder is on another file system the file is copied instead, and
// copied again when the process exits.
void LinkStdoutToArchive(const std::string& path);

// Deletes old archives (files whose name begins with "stdout") of `folder`.
// Throws std::filesystem::filesystem_error when the folder cannot be listed.
void PruneStdoutArchives(const std::string& folder);

// Adds "stdout-filename", "set-thread-dump-function", "thread-dump-function"
// and "caught-an-exception" to the corvel-primitive table. Once, before the
// module is defined.
void RegisterStdoutArchiveSchemeProcedures();

} // namespace PN
