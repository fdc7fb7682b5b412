#pragma once
// Handing a start's arguments to the user's running instance.
//
// A block of shared memory holds one argument text at a time; a robust mutex
// in the block serialises every access, a named semaphore wakes listeners.
// All objects carry the user's id and a key of the display and home folder in
// their name, and are open to that user only. Named objects outlive processes, so "first" means "no live listener":
// the listener keeps an open-file-description lock on a file in the runtime
// folder, and a start that finds that lock free makes the objects afresh.

#include <string>
#include <vector>

namespace PN {

// True when a running instance took the list; false when this process must
// start normally, and then listens for later starts itself. Once per process.
// Throws WindowsError on a failing system call or refused object, and
// std::runtime_error when the text is too long.
bool SendArgsToRunningInstance(const std::vector<std::string>& arguments);

// Stops listening and gives up being the listener, so that the next start
// becomes the listener itself (a restart). Nothing when not listening.
void StopListeningForArguments();

// The text form of a list: each argument with its commas doubled, then a comma.
std::string EncodeArgumentText(const std::vector<std::string>& arguments);
std::vector<std::string> DecodeArgumentText(const std::string& text);

// The names of the objects: the uid, the session key of $DISPLAY (or
// $WAYLAND_DISPLAY without it) and $HOME, and $PELTRANE_INSTANCE_NAME when set
// (so that tests can run side by side) follow the base name.
std::string SendArgsObjectName(const std::string& base);
// Sixteen hex digits naming a display (its screen left out) and a home folder
// (resolved when it exists).
std::string SendArgsSessionKey(const char* display, const char* home);

} // namespace PN
