#include "Corvel/Windows/MyNullView.h"

#include <wx/frame.h>
#include <wx/weakref.h>

namespace PN {

MyNullView::MyNullView() : wxDialog(nullptr, wxID_ANY, "zozo", wxDefaultPosition, wxDefaultSize,
                                    wxDIALOG_NO_PARENT | wxFRAME_TOOL_WINDOW)
{
}

MyNullView* MyNullView::Get()
{
    // Followed weakly: the toolkit destroys every top-level window at exit,
    // and a later caller then gets a fresh one instead of a freed one.
    static wxWeakRef<MyNullView> instance;
    if (!instance)
        instance = new MyNullView;
    return instance;
}

} // namespace PN
