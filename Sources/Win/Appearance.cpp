#include "Win/Appearance.h"

#include <wx/app.h>
#include <wx/settings.h>

namespace PN {
namespace {

bool SystemIsDark()
{
    return wxSystemSettingsNative::GetAppearance().IsDark();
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

void InstallAppearanceTracking()
{
    DarkModeValue().Set(SystemIsDark());
    if (wxTheApp)
        wxTheApp->Bind(wxEVT_SYS_COLOUR_CHANGED, [](wxSysColourChangedEvent& event) {
            // The toolkit's own handling must still run.
            event.Skip();
            NotifyAppearanceChanged();
        });
}

} // namespace PN
