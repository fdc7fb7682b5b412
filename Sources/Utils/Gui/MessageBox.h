#pragma once
// The program's own message box (CustomMessageDialog) for code that does not
// include the toolkit's headers. Main thread, outside Guile mode.

#include <string>
#include <vector>

namespace PN {

enum class MessageBoxIcon { Information, Error };

// The index of the button pressed, -1 when the box ended without one.
int ShowMessageBox(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                   MessageBoxIcon icon);

} // namespace PN
