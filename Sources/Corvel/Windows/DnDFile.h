#pragma once
// Files dropped on a table go to the scripts' drop procedure; a non-zero
// answer reloads the table. Main thread only.

#include "Utils/GuileUtils/ProtectedSCM.h"

#include <wx/dnd.h>

namespace PN {

class MyTableModel;

class DnDFile : public wxFileDropTarget {
public:
    DnDFile(SCM procedure, MyTableModel* model); // the model is not owned
    // Always accepts the drop.
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    ProtectedSCM procedure_;
    MyTableModel* model_;
};

} // namespace PN
