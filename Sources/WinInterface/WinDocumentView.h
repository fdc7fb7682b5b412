#pragma once
// The view every document window derives from; the registry looks for it to
// find a document's frame.

#include <wx/docview.h>

namespace PN {

class WinDocumentView : public wxView {
public:
    // The window that holds the document (the scripts' floating frames go under it).
    virtual wxWindow* DocumentFrame() const { return GetFrame(); }
};

} // namespace PN
