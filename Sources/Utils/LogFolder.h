#pragma once
// The folder that keeps what outlives a run for diagnosis: crash-state pages
// and the archived standard output.

#include <string>

namespace PN {

// The per-user data folder followed by "/Peltrane/Log" (not created here).
std::string LogFolderPath();

// Creates the log folder and its "Peltrane" parent where missing; a folder
// that cannot be made throws SystemError "MakeDir, mkdir".
std::string MakeLogFolder();

} // namespace PN
