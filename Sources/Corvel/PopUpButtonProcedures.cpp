/*
 * Gives scripts a procedure that creates a pop-up or pull-down button inside a parent view. The
 * menu description is built once as a trial, then the control is created, registered and handed
 * back as a view. Registration puts the procedure in the shared table once per process.
 */
#include "Corvel/PopUpButtonProcedures.h"

#include "Corvel/ControlFactories.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/Menus/WinMenu.h"
#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/MyPopUp.h"

#include <mutex>

namespace PN {
namespace {

view add_pop_up_button(view& parent, SCM menu, bool pullsDown, rect& frame)
{
    wxWindow* p = PlacedParent(parent);
    // A description that does not build is refused before any control exists.
    delete MenuItemFromSCM(menu);
    auto* button = new MyPopUp(p, menu, pullsDown, PlacedPosition(p, frame));
    RegisterCorvelWindow(button);
    return view(button);
}

} // namespace

void RegisterPopUpButtonSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("add-pop-up-button", add_pop_up_button),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
