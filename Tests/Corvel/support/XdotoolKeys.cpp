/*
 * Finds the X id of a top-level window through its GTK widget, then hands it to xdotool to focus
 * the window and send keys.
 */
#include "Corvel/support/XdotoolKeys.h"

#include "Support/RunTool.h"

#include <wx/window.h>

// After every other header: Xlib's macros (None, Status) clash with them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace PN::CorvelTest {

std::string XWindowId(wxWindow* topLevel)
{
    GdkWindow* native = gtk_widget_get_window(static_cast<GtkWidget*>(topLevel->GetHandle()));
    // An unrealized widget has no GdkWindow; the empty id makes PressKeysIn fail before running
    // anything.
    return native ? std::to_string(GDK_WINDOW_XID(native)) : std::string();
}

bool PressKeysIn(wxWindow* topLevel, const std::vector<std::string>& keys)
{
    const std::string id = XWindowId(topLevel);
    if (id.empty())
        return false;
    // With --sync xdotool waits for the focus change before the keys go out.
    std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", id, "key", "--clearmodifiers"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return PNTest::RunToolQuietly(argv).exitCode == 0;
}

} // namespace PN::CorvelTest
