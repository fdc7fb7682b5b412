#pragma once
// Hands a file, folder or address to the desktop, which opens it with the
// program the user chose for it (`xdg-open`, found on PATH). The handler is
// started with an argument vector, never through a shell, so no character of
// the target can change what runs; it is waited for on a thread of its own.

#include <string>

namespace PN {

// Starts the handler with `target` as its one argument and returns at once.
// When it cannot be started, or ends with a status other than 0, the line
// "<caller>, ShellExecuteA(<target>) failed with:\n<reason>\n" goes to
// standard output; `caller` null: nothing is written.
void ShellOpen(const std::string& target, const char* caller);

} // namespace PN
