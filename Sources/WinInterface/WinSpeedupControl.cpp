#include "WinInterface/WinSpeedupControl.h"

#include "Corvel/Menus/WinMenu.h"
#include "Utils/GuileUtils/CallGuile.h"

#include <libguile.h>

namespace PN {
namespace {

ProtectedSCM SpeedMenu(int docId, bool refresh)
{
    return CallGuile<ProtectedSCM>("build-speedup-menu", docId, refresh);
}

// A call that did not complete describes nothing.
SCM Description(const ProtectedSCM& menu)
{
    return menu.IsNull() ? SCM_BOOL_F : menu.Get();
}

} // namespace

WinSpeedupControl::WinSpeedupControl(wxWindow* parent, const std::string&, int docId)
    : WinSpeedupControl(parent, docId, SpeedMenu(docId, false))
{
}

// The description stays protected (in the caller's temporary) while the
// button is built from it.
WinSpeedupControl::WinSpeedupControl(wxWindow* parent, int docId, const ProtectedSCM& menu)
    : MyPopUp(parent, Description(menu), false, wxPoint(0, 0)), docId_(docId)
{
}

WinSpeedupControl::~WinSpeedupControl() = default;

void WinSpeedupControl::RefreshMenu()
{
    const ProtectedSCM menu = SpeedMenu(docId_, true);
    try {
        SetMenu(Description(menu));
    } catch (const std::exception& error) {
        ReportMenuBuildFailure(error);
    }
}

} // namespace PN
