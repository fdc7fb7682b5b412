#include "AudioUnitHost/NativeWindow.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/window.h>

#include "Utils/Logging.h"

namespace PN {

unsigned long NativeWindowId(wxWindow* window)
{
    GtkWidget* widget = window->m_wxwindow ? window->m_wxwindow : window->m_widget;
    if (!gtk_widget_get_realized(widget))
        gtk_widget_realize(widget);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) {
        PN_LOG_ERROR << "Plug-in editors need the X11 display backend (GDK_BACKEND=x11).";
        return 0;
    }
    if (!gdk_window_ensure_native(gdkWindow))
        return 0;
    // The plug-in names the window on a connection of its own: the server
    // must have made it before the id is handed out.
    gdk_display_sync(gdk_window_get_display(gdkWindow));
    return gdk_x11_window_get_xid(gdkWindow);
}

} // namespace PN
