#pragma once
// The program keeps the window's code in an object of its own
// (libPeltraneWindow.so beside it), opened on the first call into it.

namespace PN {

// Before any layer registers its procedures: they leave their window tables out.
void LeaveWindowObjectApart();

// After the program's set-up: the window's procedures are defined as jumps
// that open the object, and what other layers ask of the window before it is
// open is answered without it.
void DefineWindowObjectEntries();

// Whether the object is open (there can be no window before).
bool WindowObjectOpened();

// Opens it now, if it is not open yet.
void OpenWindowObject();

} // namespace PN
