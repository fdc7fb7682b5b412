#pragma once
// The X11 window a plug-in editor is given as its parent.

class wxWindow;

namespace PN {

// Main thread: realises the window and turns its client area into a native
// X11 window (GTK keeps child windows client-side otherwise, and a plug-in
// can only parent its own window to a real one); 0 when the display is not
// an X11 one.
unsigned long NativeWindowId(wxWindow* window);

} // namespace PN
