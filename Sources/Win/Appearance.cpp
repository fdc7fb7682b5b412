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

namespace {
// Tracking was installed and the read deferred (main thread). A process
// without tracking (a test runner, no display) keeps the stored value.
bool readPending = false;

void ReadAppearance()
{
    readPending = false;
    DarkModeValue().Set(SystemIsDark());
}
} // namespace

void NotifyAppearanceChanged()
{
    readPending = false;
    const bool dark = SystemIsDark();
    if (dark != DarkModeValue().Get())
        DarkModeValue().Set(dark);
}

bool IsDarkMode()
{
    if (readPending)
        ReadAppearance();
    return DarkModeValue().Get();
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

void InstallAppearanceTracking(bool deferRead)
{
    static bool followed = false;
    if (!followed) {
        followed = true;
        DarkModeValue().Observe([](const bool& dark) { FollowInViews(dark); });
    }
    if (!deferRead) {
        ReadAppearance();
    } else {
        readPending = true;
        if (wxTheApp)
            wxTheApp->CallAfter([] {
                if (readPending)
                    ReadAppearance();
            });
    }
    if (wxTheApp)
        wxTheApp->Bind(wxEVT_SYS_COLOUR_CHANGED, [](wxSysColourChangedEvent& event) {
            // The toolkit's own handling must still run.
            event.Skip();
            NotifyAppearanceChanged();
        });
}

} // namespace PN
