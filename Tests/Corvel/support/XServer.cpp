#include "Corvel/support/XServer.h"

#include "Support/RunTool.h"

#include <wx/window.h>

#include <cstdio>

// After every other header: Xlib's macros (None, Status) clash with them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace PN::CorvelTest {

std::string XWindowId(wxWindow* topLevel)
{
    GdkWindow* native = gtk_widget_get_window(static_cast<GtkWidget*>(topLevel->GetHandle()));
    return native ? std::to_string(GDK_WINDOW_XID(native)) : std::string();
}

bool IsMapped(wxWindow* topLevel)
{
    // The toolkit marks a window mapped when it asks for the mapping; the
    // server's answer (a late one would show a window hidden meanwhile) ends
    // the withdrawn state.
    auto* widget = static_cast<GtkWidget*>(topLevel->GetHandle());
    GdkWindow* native = gtk_widget_get_window(widget);
    return gtk_widget_get_mapped(widget) && native &&
           !(gdk_window_get_state(native) & GDK_WINDOW_STATE_WITHDRAWN);
}

bool PressKeysIn(wxWindow* topLevel, const std::vector<std::string>& keys)
{
    const std::string id = XWindowId(topLevel);
    if (id.empty())
        return false;
    // The pointer over the window: without a window manager the server's
    // focus follows it.
    std::vector<std::string> argv = {"xdotool", "mousemove", "--window", id, "--sync", "5", "5", "key", "--clearmodifiers"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    const PNTest::ToolResult result = PNTest::RunToolWith(argv, options);
    if (result.exitCode != 0)
        fprintf(stderr, "xdotool failed (%d): %s\n", result.exitCode, result.out.c_str());
    return result.exitCode == 0;
}

} // namespace PN::CorvelTest
