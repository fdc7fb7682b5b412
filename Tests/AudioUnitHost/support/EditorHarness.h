#pragma once
// The GUI the editor tests need: the toolkit started once per program on an
// X server of its own, the toolkit's loop as the main run loop's driver,
// bounded runs of that loop, a dialog laid out by Corvel's gravity rule to
// hold an editor, and pictures of the screen.

#include "Support/ToolkitState.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxDialog;
class wxPanel;
class wxWindow;

namespace PNTest {

// False when no X server could be started or the toolkit did not start.
bool StartEditorGui();


// A shown dialog of `width` x `height` whose client area is one registered
// panel (`content`) that stretches with it, as the scripts' windows are laid
// out. Destroy() on the dialog closes it.
struct EditorDialog {
    wxDialog* dialog = nullptr;
    wxPanel* content = nullptr;
};
EditorDialog MakeEditorDialog(int width, int height);
// Destroys the dialog now (not at the next idle time), as closing does once
// the loop runs.
void DestroyEditorDialog(EditorDialog& dialog);

// The screen area of `window` as RGB rows (3 bytes a pixel), read from the
// display; also grabbed by ffmpeg into a PNG at `png` when given, to look at.
// Empty when the window is not on the screen.
std::vector<std::uint8_t> GrabWindow(wxWindow* window, const std::string& png = {});

// The X11 parent of the window `xid` (0 when it has none or cannot be read).
unsigned long X11ParentOf(unsigned long xid);
// The X11 windows below `xid`, by their ids.
std::vector<unsigned long> X11ChildrenOf(unsigned long xid);

} // namespace PNTest
