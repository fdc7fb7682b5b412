#pragma once
// `selection` as a script-visible class: included by the layers whose
// procedures take or return selections.

#include "SchemeFunctions/Selection.h"
#include "Utils/GuileUtils/SchemeClasses.h"

namespace PN {
SchemeTypeRecord* SelectionTypeRecord();
} // namespace PN

PN_SCHEME_CLASS(PN::selection, "selection", ::PN::SelectionTypeRecord());
