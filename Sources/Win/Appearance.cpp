#include "Win/Appearance.h"

#include "OpenGL/DarkAppearance.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

namespace PN {
namespace {

// The desktop's own preference for dark variants counts too: the toolkit
// judges by its cached system colours, which do not follow that setting.
bool SystemIsDark()
{
    gboolean preferDark = FALSE;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    return preferDark != FALSE || wxSystemSettingsNative::GetAppearance().IsDark();
}

} // namespace

TrackableValue<bool>& DarkModeValue()
{
    static TrackableValue<bool>* value = new TrackableValue<bool>(false); // read by windows during exit
    return *value;
}

void NotifyAppearanceChanged()
{
    const bool dark = SystemIsDark();
    if (dark != DarkModeValue().Get())
        DarkModeValue().Set(dark);
}

namespace {
// The views draw from a value of their own: it follows this one, and the
// windows are drawn again in the new colours at once.
void FollowInViews(bool dark)
{
    if (DarkAppearance().Get() == dark)
        return;
    DarkAppearance().Set(dark);
    for (wxWindow* window : wxTopLevelWindows)
        window->Refresh();
}
} // namespace

void InstallAppearanceTracking()
{
    static bool followed = false;
    if (!followed) {
        followed = true;
        DarkModeValue().Observe([](const bool& dark) { FollowInViews(dark); });
    }
    DarkModeValue().Set(SystemIsDark());
    if (wxTheApp)
        wxTheApp->Bind(wxEVT_SYS_COLOUR_CHANGED, [](wxSysColourChangedEvent& event) {
            // The toolkit's own handling must still run.
            event.Skip();
            NotifyAppearanceChanged();
        });
}

} // namespace PN
