#pragma once
// The scripts' document commands: create, open, save, export, revert, close,
// list, name and duplicate documents, the recent-file list, quit and restart.

#include <string>

namespace PN {

void RegisterWinDocumentSchemeProcedures();

// Starts this executable again as a new process, `name` its argument 0 and no
// further arguments, and does not wait for it; throws SystemError when it
// cannot start.
void StartDetachedProcess(const std::string& name);

} // namespace PN
