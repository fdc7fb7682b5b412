#pragma once
// Shortcut texts in the scripts' notation ("Ctrl-Shift-S", "Alt-F4",
// "Cmd-Return") as accelerator entries.

#include <wx/accel.h>

#include <string>

class wxMenuItem;

namespace PN {

// The modifiers are found anywhere in the text, case-sensitively: "Alt",
// "Ctrl" or "Cmd" (one modifier), "Shift". The key is the part after the last
// "-" (the whole text when there is none or it ends the text): a key name
// ("Return", "F10", "PgUp" …) or else the code of its last character. The
// text must not be empty.
wxAcceleratorEntry ParseShortcut(const std::string& text, int commandId, wxMenuItem* item = nullptr);

} // namespace PN
