#pragma once
// The process's document manager: the framework's own, except that new
// documents are named "Untitled", "Untitled 2", ... with the extension of the
// scripts' default format.

#include <wx/docview.h>

namespace PN {

class MyDocManager : public wxDocManager {
public:
    MyDocManager() : wxDocManager(0, true) {}
    ~MyDocManager() override;
    wxString MakeNewDocumentName() override;
};

} // namespace PN
