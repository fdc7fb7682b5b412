#pragma once

#include <wx/app.h>

namespace PN {

// The toolkit ends the program when its last top-level window goes. A
// question or an error box shown before any document window exists (at a
// fresh start, or for a link handed over alone) would be that window, and
// the editor would quit right after it; while one of these lives, closing
// it ends nothing. Declared before the dialog, so that it outlives it.
class KeepRunningThroughDialog {
public:
    KeepRunningThroughDialog() : restore_(wxTheApp && wxTheApp->GetExitOnFrameDelete())
    {
        if (restore_)
            wxTheApp->SetExitOnFrameDelete(false);
    }
    ~KeepRunningThroughDialog()
    {
        if (restore_ && wxTheApp)
            wxTheApp->SetExitOnFrameDelete(true);
    }
    KeepRunningThroughDialog(const KeepRunningThroughDialog&) = delete;
    KeepRunningThroughDialog& operator=(const KeepRunningThroughDialog&) = delete;

private:
    bool restore_;
};

} // namespace PN
