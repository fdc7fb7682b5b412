#pragma once
// The parking dialog: a hidden, parentless dialog under which views wait
// before they are placed into a window, and after they are removed from one.
// Created on first use, never shown, alive until the process ends.

#include <wx/dialog.h>

namespace PN {

class MyNullView : public wxDialog {
public:
    // The one instance (main thread).
    static MyNullView* Get();

private:
    MyNullView();
};

} // namespace PN
