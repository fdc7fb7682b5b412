#pragma once
// The toolkit's classes as the scripts' pointer objects. Included only by the
// files that define the toolkit's procedures.

#include "Corvel/CorvelHandles.h"
#include "Corvel/CorvelValues.h"
#include "Utils/GuileUtils/SchemeClasses.h"

PN_SCHEME_CLASS(PN::point, "point", ::PN::ModuleTypeRecord("_p_point"));
PN_SCHEME_CLASS_VALUE_TEXT(PN::size, "size", "::size", ::PN::ModuleTypeRecord("_p_size"));
PN_SCHEME_CLASS(PN::rect, "rect", ::PN::ModuleTypeRecord("_p_rect"));
PN_SCHEME_CLASS(PN::color, "color", ::PN::ModuleTypeRecord("_p_color"));
PN_SCHEME_CLASS(PN::view, "view", ::PN::ModuleTypeRecord("_p_view"));
PN_SCHEME_CLASS(PN::window, "window", ::PN::ModuleTypeRecord("_p_window"));
// Borrowed only: the program owns its windows.
PN_SCHEME_CLASS(wxWindow, "wxWindow", ::PN::ModuleTypeRecord("_p_wxWindow"));

namespace PN {

// Each registers its table of corvel-primitive procedures.
void RegisterValueSchemeProcedures();
void RegisterViewSchemeProcedures();
void RegisterWindowSchemeProcedures();
void RegisterDispatchSchemeProcedures();

} // namespace PN
