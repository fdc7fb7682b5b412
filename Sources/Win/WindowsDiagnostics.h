#pragma once
// Numbers turned into names for diagnostic log lines. Nothing depends on
// these; they exist so that a log line can say what a code means.

#include <string>

namespace PN {

// The constant name of a standard clipboard format ("CF_TEXT" …), else "Unknown".
const char* ClipboardFormatName(int format);

// The constant name of a window, edit-control, scroll-bar or button message
// ("WM_PAINT" …), else "Unknown".
const char* WindowsMessageName(unsigned int message);

// Writes the name of every character-format mask bit set in `mask` to standard
// output, one a line.
void PrintCharFormatMask(int mask);

// True when another open file description holds a lock on the file (a
// byte-range lock or a whole-file lock), the way a session's "lock" file is
// held by its running process. A file that cannot be opened for writing is
// not in use by that measure.
bool IsFileInUse(const std::string& path);

} // namespace PN
