#pragma once
// The status-bar panel of the document window built last, for the scripts
// ("status-bar-view"), which fill it with their own views. The handle follows
// the panel weakly: once that window is gone it is the null view. It is the
// program's own handle, lent to the scripts: it lives to the end of the
// process.

#include "Corvel/CorvelHandles.h"

namespace PN {

void SetStatusBarView(wxWindow* panel);
view* StatusBarView();

} // namespace PN
