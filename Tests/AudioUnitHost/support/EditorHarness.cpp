#include "AudioUnitHost/support/EditorHarness.h"

#include <X11/Xlib.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "AudioUnitHost/NativeWindow.h"

#include "Corvel/WindowRegistry.h"
#include "Support/ScreenGrab.h"
#include "Support/ToolkitStart.h"
#include "Support/Xvfb.h"
#include "Utils/RunLoop.h"

namespace PNTest {

namespace {

// Lays the dialog's registered children out when its size changes, as the
// scripts' frames do.
void FollowSize(wxSizeEvent& event)
{
    event.Skip();
    PN::WindowSizeChanged(static_cast<wxWindow*>(event.GetEventObject()));
}

} // namespace

bool StartEditorGui()
{
    static int started = -1;
    if (started >= 0)
        return started == 1;
    started = 0;
    // A server of the program's own: screen grabs see no other program's windows.
    if (StartXvfb() <= 0)
        return false;
    if (!StartToolkit("EditorTests"))
        return false;
    // Posts from any thread wake the toolkit's loop and run there.
    PN::InstallMainRunLoop([](const boost::function<void()>& pass) {
        if (wxTheApp)
            wxTheApp->CallAfter([pass] { pass(); });
    });
    started = 1;
    return true;
}

EditorDialog MakeEditorDialog(int width, int height)
{
    EditorDialog made;
    made.dialog = new wxDialog(nullptr, wxID_ANY, "Editor", wxPoint(40, 30), wxSize(width, height),
                               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    const wxSize client = made.dialog->GetClientSize();
    made.content = new wxPanel(made.dialog, wxID_ANY, wxPoint(0, 0), client);
    PN::RegisterCorvelWindow(made.dialog);
    PN::RegisterCorvelWindow(made.content);
    PN::SetWindowGravity(made.content, false, false, true, false, false, true);
    made.dialog->Bind(wxEVT_SIZE, &FollowSize);
    made.dialog->Show();
    PumpUntil([&] { return made.dialog->IsShownOnScreen(); });
    return made;
}

void DestroyEditorDialog(EditorDialog& dialog)
{
    if (!dialog.dialog)
        return;
    PN::ForgetCorvelWindowTree(dialog.dialog);
    delete dialog.dialog;
    dialog = {};
}

std::vector<std::uint8_t> GrabWindow(wxWindow* window, const std::string& png)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    // Where the window is on the screen, as the server has it; the picture is
    // the screen's there, with whatever other clients drew on top.
    const unsigned long xid = PN::NativeWindowId(window);
    Window root = 0, child = 0;
    int localX = 0, localY = 0, x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const bool placed = XGetGeometry(display, xid, &root, &localX, &localY, &width, &height, &border, &depth) &&
                        XTranslateCoordinates(display, xid, root, 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    if (!placed)
        return {};
    std::vector<std::uint8_t> pixels = GrabScreen(x, y, static_cast<int>(width), static_cast<int>(height));
    if (!png.empty() && !pixels.empty())
        WritePng(png, pixels, static_cast<int>(width), static_cast<int>(height));
    return pixels;
}

namespace {

// The tree query on a connection of the test's own.
bool QueryTree(unsigned long xid, unsigned long* parent, std::vector<unsigned long>* children)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Window root = 0, up = 0;
    Window* below = nullptr;
    unsigned int count = 0;
    const bool ok = XQueryTree(display, xid, &root, &up, &below, &count) != 0;
    if (ok) {
        *parent = up;
        children->assign(below, below + count);
    }
    if (below)
        XFree(below);
    XCloseDisplay(display);
    return ok;
}

} // namespace

unsigned long X11ParentOf(unsigned long xid)
{
    unsigned long parent = 0;
    std::vector<unsigned long> children;
    return QueryTree(xid, &parent, &children) ? parent : 0;
}

std::vector<unsigned long> X11ChildrenOf(unsigned long xid)
{
    unsigned long parent = 0;
    std::vector<unsigned long> children;
    QueryTree(xid, &parent, &children);
    return children;
}

} // namespace PNTest
