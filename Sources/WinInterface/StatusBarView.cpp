#include "WinInterface/StatusBarView.h"

namespace PN {

namespace {
view& Stored()
{
    // Never destroyed: at exit the panel's tracker list may be gone already.
    static view* stored = new view; // main thread only
    return *stored;
}
} // namespace

void SetStatusBarView(wxWindow* panel) { Stored() = view(panel); }

view* StatusBarView() { return &Stored(); }

} // namespace PN
