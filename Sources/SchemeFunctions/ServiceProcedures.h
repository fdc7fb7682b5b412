#pragma once
// The scripts' reach into the process's own services: folders and the session
// folder, whole-file reads and writes, appearance and wave colours, calls
// handed to the main thread, thread names and classes, and the crash tests.

namespace PN {

// Adds every table below; calling it again adds nothing.
void RegisterServiceSchemeProcedures();

// Each adds one table of corvel-primitive procedures.
void RegisterFolderSchemeProcedures();     // folders, sessions, program facts
void RegisterFileSchemeProcedures();       // read-file, write-file
void RegisterAppearanceSchemeProcedures(); // dark mode, wave colours, activation
void RegisterThreadSchemeProcedures();     // delayed calls, thread names and classes
void RegisterCrashTestSchemeProcedures();  // procedures that end the process on purpose

} // namespace PN
